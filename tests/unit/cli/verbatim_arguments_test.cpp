// Every command of the real tree, from the command line to its handler: each positional argument
// and each text flag value arrives exactly as the shell gave it, whatever brackets, commas,
// spaces or braces it holds.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.hpp"
#include "config/trust_policy.hpp"
#include "logging/logger.hpp"

namespace tessaline::cli {
namespace {

// Words CLI11 reads specially unless told not to: a bracketed list, a list with a space after
// the comma, a comma-separated pair, the text it takes for "empty".
const std::vector<std::string> k_words = {
    "[web-v1]", "[/k/a.pub, /k/b.pub]", "a,b", "two words", "[x, y]", "{}", "[", "]", "[]",
};

// What the leaf commands saw: the arguments their handler got, and the parser their flags were
// registered on.
struct Seen {
  bool ran = false;
  std::vector<std::string> args;
  CLI::App* app = nullptr;
};

struct Leaf {
  std::vector<std::string> path;
  ArgRule rule = ArgRule::any();
};

// Replaces every handler below `command` by one that records what it was given, and notes which
// parser each command's flags went to.
void instrument(Command& command, std::vector<std::string> path, const std::shared_ptr<Seen>& seen,
                std::vector<Leaf>& leaves) {
  if (!command.is_group()) {
    leaves.push_back({path, command.args});
    command.handler = [seen](const Invocation& invocation) -> util::Result<void> {
      seen->ran = true;
      seen->args = invocation.args;
      return {};
    };
    FlagRegistrar flags = command.flags;
    command.flags = [flags, seen](CLI::App& app) {
      if (flags) flags(app);
      seen->app = &app;
    };
  }
  for (Command& child : command.children) {
    std::vector<std::string> child_path = path;
    child_path.push_back(child.name());
    instrument(child, std::move(child_path), seen, leaves);
  }
}

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs `words` through the whole program path (parse, argument rule, start-up, handler) of a
// fresh instrumented tree; `check` looks at what was seen while the parser still exists.
template <typename Check>
Outcome run(const std::vector<std::string>& words, const std::shared_ptr<Seen>& seen, Check check) {
  auto globals = std::make_shared<GlobalOptions>();
  Command root = TessalineCommand(globals);
  std::vector<Leaf> unused;
  *seen = Seen{};
  instrument(root, {}, seen, unused);
  CommandTree tree(std::move(root));
  std::istringstream in;
  std::ostringstream out, err;
  Startup startup = [](const GlobalOptions&) -> util::Result<std::unique_ptr<ProcessState>> {
    return std::make_unique<ProcessState>(
        ProcessState{config::Config{}, logging::NewDiscard(), config::DefaultTrustPolicy()});
  };
  Outcome outcome;
  outcome.status = RunCommandLine(tree, *globals, words, ProgramIO{in, out, err, false}, startup);
  outcome.err = err.str();
  check();
  return outcome;
}

std::vector<Leaf> leaves_of_tree() {
  auto seen = std::make_shared<Seen>();
  Command root = TessalineCommand(std::make_shared<GlobalOptions>());
  std::vector<Leaf> leaves;
  instrument(root, {}, seen, leaves);
  return leaves;
}

// As many arguments as the rule asks for, at least one where it allows one.
size_t argument_count(const ArgRule& rule) {
  switch (rule.kind()) {
    case ArgRule::Kind::None:
      return 0;
    case ArgRule::Kind::Any:
      return 2;
    case ArgRule::Kind::AtMost:
      return static_cast<size_t>(std::min(rule.max(), 2));
    default:
      return static_cast<size_t>(std::max(rule.min(), 1));
  }
}

TEST(VerbatimArguments, EveryPositionalArgumentReachesTheHandlerUnchanged) {
  const std::vector<Leaf> leaves = leaves_of_tree();
  ASSERT_GT(leaves.size(), 50u);
  auto seen = std::make_shared<Seen>();
  size_t commands_with_arguments = 0;
  for (const Leaf& leaf : leaves) {
    const size_t count = argument_count(leaf.rule);
    if (count == 0) continue;
    ++commands_with_arguments;
    for (const std::string& word : k_words) {
      SCOPED_TRACE(::testing::PrintToString(leaf.path) + " " + word);
      // The word in every position, next to a plain one so that a split shows in the count.
      std::vector<std::string> args(count, word);
      if (count > 1) args.front() = "plain";
      std::vector<std::string> words = leaf.path;
      words.insert(words.end(), args.begin(), args.end());
      Outcome outcome = run(words, seen, [] {});
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_TRUE(seen->ran);
      EXPECT_EQ(seen->args, args);
    }
  }
  EXPECT_GT(commands_with_arguments, 40u);
}

// Each flag that takes a text keeps it whole; the only flags that split their value are the
// ones made to read a comma-separated list, and they split at commas only.
TEST(VerbatimArguments, EveryTextFlagValueReachesItsVariableUnchanged) {
  auto seen = std::make_shared<Seen>();
  size_t flags_checked = 0;
  bool saw_list_flag = false;
  for (const Leaf& leaf : leaves_of_tree()) {
    // The flags the command has once it is selected, its inherited ones included.
    std::vector<std::string> names;
    std::vector<std::string> words = leaf.path;
    words.push_back("--help");
    run(words, seen, [&] {
      ASSERT_NE(seen->app, nullptr);
      for (const CLI::Option* option : seen->app->get_options()) {
        if (option->get_lnames().empty() || option->get_type_size() == 0) continue;
        if (option->get_type_name() != "TEXT") continue;
        names.push_back("--" + option->get_lnames().front());
      }
    });
    for (const std::string& name : names) {
      for (const std::string& word : k_words) {
        SCOPED_TRACE(::testing::PrintToString(leaf.path) + " " + name + " " + word);
        std::vector<std::string> flag_words = leaf.path;
        flag_words.push_back(name);
        flag_words.push_back(word);
        for (size_t i = 0; i < argument_count(leaf.rule); ++i) flag_words.push_back("arg");
        run(flag_words, seen, [&] {
          ASSERT_TRUE(seen->ran);
          const CLI::Option* option = seen->app->get_option(name);
          std::vector<std::string> expected{word};
          if (option->get_delimiter() == ',') {
            saw_list_flag = true;
            expected.clear();
            std::stringstream pieces(word);
            for (std::string piece; std::getline(pieces, piece, ',');) {
              if (!piece.empty()) expected.push_back(piece);
            }
          }
          EXPECT_EQ(option->results(), expected);
          ++flags_checked;
        });
      }
    }
  }
  EXPECT_GT(flags_checked, 100u);
  EXPECT_TRUE(saw_list_flag);
}

}  // namespace
}  // namespace tessaline::cli
