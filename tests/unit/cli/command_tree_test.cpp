#include "cli/command_tree.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/tree.hpp"

namespace tessaline::cli {
namespace {

struct ParseCase {
  std::vector<std::string> words;
  std::string path;               // the selected command
  std::vector<std::string> args;  // checked when there is no error
  std::string error;              // empty: none; otherwise a part of the message
  int args_len_at_dash = -1;
  bool help = false;
};

// The parse result with the selected command's path (the chain points into the tree, which does
// not outlive this function).
struct Parsed {
  ParsedCommandLine line;
  std::string path;
};

Parsed parse(const std::vector<std::string>& words,
             std::shared_ptr<GlobalOptions> globals = nullptr) {
  if (!globals) globals = std::make_shared<GlobalOptions>();
  CommandTree tree(TessalineCommand(globals));
  Parsed parsed{tree.parse(words), ""};
  parsed.path = CommandTree::command_path(parsed.line.chain);
  parsed.line.chain.clear();
  return parsed;
}

TEST(CommandTree, ParsesTheTessalineCommandLine) {
  const std::vector<ParseCase> cases = {
      // list's own flag, in its short, long and = forms, with arguments it ignores.
      {{"list", "-o", "json"}, "tessaline list", {}, ""},
      {{"list", "--output=json", "extra"}, "tessaline list", {"extra"}, ""},
      {{"list", "extra", "-ojson"}, "tessaline list", {"extra"}, ""},
      // The workload aliases do not take over the local flags of the commands they stand for.
      {{"workload", "list", "-o", "json"},
       "tessaline workload list",
       {},
       "unknown shorthand flag: 'o' in -o"},
      {{"workload", "list", "--output", "json"},
       "tessaline workload list",
       {},
       "unknown flag: --output"},
      {{"workload", "inspect", "web"}, "tessaline workload inspect", {"web"}, ""},
      // The argument rule is checked after parsing, not by the parser.
      {{"zarududo", "list", "extra"}, "tessaline zarududo list", {"extra"}, ""},
      // A later word naming another command is an argument, not a second command.
      {{"list", "create"}, "tessaline list", {"create"}, ""},
      {{"zarududo", "create", "list"}, "tessaline zarududo create", {"list"}, ""},
      // Unknown commands are reported against the group they were given to.
      {{"bogus"}, "tessaline", {}, "unknown command \"bogus\" for \"tessaline\""},
      {{"zarududo", "bogus"},
       "tessaline zarududo",
       {},
       "unknown command \"bogus\" for \"tessaline zarududo\""},
      {{"zarududo", "pull"},
       "tessaline zarududo",
       {},
       "unknown command \"pull\" for \"tessaline zarududo\""},
      {{"zarududo", "--", "x"},
       "tessaline zarududo",
       {},
       "unknown command \"x\" for \"tessaline zarududo\""},
      {{"--bogus"}, "tessaline", {}, "unknown flag: --bogus"},
      {{"create", "web", "-x"}, "tessaline create", {}, "unknown shorthand flag: 'x' in -x"},
      {{"list", "-o"}, "tessaline list", {}, "output"},
      // Flags of a sub-tree work before and after the sub-command.
      {{"attest", "--json", "show", "sha256:ab"}, "tessaline attest show", {"sha256:ab"}, ""},
      {{"attest", "show", "sha256:ab", "--json"}, "tessaline attest show", {"sha256:ab"}, ""},
      {{"comply", "status", "--json"}, "tessaline comply status", {}, ""},
      {{"zarududo", "list", "--json"}, "tessaline zarududo list", {}, ""},
      {{"secret", "create", "--secret-key", "/k", "db"}, "tessaline secret create", {"db"}, ""},
      {{"pull", "--json", "x"}, "tessaline pull", {}, "unknown flag: --json"},
      // A flag's value is never taken for a command, and an unknown word before a command is
      // reported against the level it was given at.
      {{"secret", "--secret-key", "create", "get", "db"}, "tessaline secret get", {"db"}, ""},
      {{"--config", "list", "version"}, "tessaline version", {}, ""},
      {{"bogus", "list"}, "tessaline", {}, "unknown command \"bogus\" for \"tessaline\""},
      {{"trust", "bogus", "list", "-x"},
       "tessaline trust",
       {},
       "unknown command \"bogus\" for \"tessaline trust\""},
      // Everything after "--" is an argument, however it looks.
      {{"exec", "web", "--", "ls", "-la", "--help"},
       "tessaline exec",
       {"web", "ls", "-la", "--help"},
       "",
       1},
      {{"landlock", "apply", "--", "/bin/true"}, "tessaline landlock apply", {"/bin/true"}, "", 0},
      // Help wins over the argument rule and is asked for the selected command.
      {{"create", "--help"}, "tessaline create", {}, "", -1, true},
      {{"--help", "zarududo"}, "tessaline zarududo", {}, "", -1, true},
      {{"workload", "list", "-h"}, "tessaline workload list", {}, "", -1, true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    auto [parsed, path] = parse(c.words);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(parsed.help_requested, c.help);
    if (c.error.empty()) {
      EXPECT_FALSE(parsed.error) << parsed.error->message();
      EXPECT_EQ(parsed.args, c.args);
      EXPECT_EQ(parsed.args_len_at_dash, c.args_len_at_dash);
    } else {
      ASSERT_TRUE(parsed.error);
      EXPECT_NE(parsed.error->message().find(c.error), std::string::npos)
          << parsed.error->message();
    }
  }
}

TEST(CommandTree, GlobalConfigFlagOnEveryCommand) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--config", "/c.yaml", "version"},
           {"version", "--config=/c.yaml"},
           {"zarududo", "--config", "/c.yaml", "list"},
           {"workload", "status", "web", "--config", "/c.yaml"},
           {"--config", "/first.yaml", "list", "--config", "/c.yaml"},
           {"list", "--config", "/first.yaml", "--config=/c.yaml"}}) {
    auto globals = std::make_shared<GlobalOptions>();
    ParsedCommandLine parsed = parse(words, globals).line;
    EXPECT_FALSE(parsed.error) << parsed.error->message();
    EXPECT_EQ(globals->config_path, "/c.yaml") << ::testing::PrintToString(words);
  }
  auto globals = std::make_shared<GlobalOptions>();
  parse({"version"}, globals);
  EXPECT_EQ(globals->config_path, "/etc/tess/config.yaml");
}

void collect_paths(const Command& command, std::vector<std::string> path,
                   std::vector<std::vector<std::string>>& paths) {
  paths.push_back(path);
  for (const Command& child : command.children) {
    std::vector<std::string> child_path = path;
    child_path.push_back(child.name());
    collect_paths(child, std::move(child_path), paths);
  }
}

// A parse binds only the commands it selects; help and completion describe the others. Both must
// show the same flags, defaults and inherited marks, whatever an earlier parse set.
TEST(CommandTree, HelpOfACommandIsTheSameParsedOrOnlyDescribed) {
  std::vector<std::vector<std::string>> paths;
  collect_paths(TessalineCommand(std::make_shared<GlobalOptions>()), {}, paths);
  ASSERT_GT(paths.size(), 50u);

  CommandTree described(TessalineCommand(std::make_shared<GlobalOptions>()));
  ASSERT_FALSE(described.parse({"--config", "/other.yaml", "zarududo", "list", "--json"}).error);
  for (const std::vector<std::string>& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    CommandTree parsed_tree(TessalineCommand(std::make_shared<GlobalOptions>()));
    std::vector<std::string> words = path;
    words.push_back("--help");
    ParsedCommandLine parsed = parsed_tree.parse(words);
    ASSERT_TRUE(parsed.help_requested);
    ASSERT_EQ(CommandTree::command_path(parsed.chain),
              CommandTree::command_path(*parsed_tree.find(path)));

    auto chain = described.find(path);
    ASSERT_TRUE(chain);
    EXPECT_EQ(described.help_text(*chain), parsed_tree.help_text(parsed.chain));
  }
}

TEST(CommandTree, FindsCommandsByPath) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  auto found = tree.find({"workload", "inspect"});
  ASSERT_TRUE(found);
  EXPECT_EQ(CommandTree::command_path(*found), "tessaline workload inspect");
  EXPECT_FALSE(tree.find({"workload", "destroy"}));
  EXPECT_EQ(tree.find({})->size(), 1u);
}

TEST(CommandTree, FlagsOfACommandMarkInheritedOnes) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  auto chain = tree.find({"zarududo", "list"});
  ASSERT_TRUE(chain);
  std::vector<std::string> local, inherited;
  for (const FlagHelp& flag : tree.flags(*chain->back())) {
    (flag.inherited ? inherited : local).push_back(flag.name);
  }
  EXPECT_EQ(local, (std::vector<std::string>{"help"}));
  EXPECT_EQ(inherited, (std::vector<std::string>{"config", "json"}));

  auto list = tree.find({"list"});
  ASSERT_TRUE(list);
  bool saw_output = false;
  for (const FlagHelp& flag : tree.flags(*list->back())) {
    if (flag.name != "output") continue;
    saw_output = true;
    EXPECT_EQ(flag.shorthand, "o");
    EXPECT_EQ(flag.type, "string");
    EXPECT_FALSE(flag.inherited);
  }
  EXPECT_TRUE(saw_output);
}

}  // namespace
}  // namespace tessaline::cli
