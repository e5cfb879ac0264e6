/*
 * Drives RunCommandLine end to end, on the real Tessaline tree or on small trees built here, with
 * string streams in place of the terminal and a start-up callback that only counts its calls or
 * fails. The tests pin the error layout: an "Error:" report, the usage text, then the same error
 * as a final line. They also check which commands drop the usage or the report, which commands
 * need start-up, and that a failed start-up stops before the handler. They cover how handlers
 * receive arguments and set the exit status, and how control characters in error text are shown
 * escaped.
 */
#include "cli/program.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cmd_workload.hpp"
#include "config/trust_policy.hpp"
#include "logging/logger.hpp"

namespace tessaline::cli {
namespace {

// What one run leaves behind: its exit status, both output streams, and how many times start-up
// was called.
struct Outcome {
  int status = -1;
  std::string out, err;
  int startups = 0;
};

// Runs `words` through `tree` with a start-up that only counts (or fails with `startup_error`).
Outcome run_tree(CommandTree& tree, const std::shared_ptr<GlobalOptions>& globals,
                 const std::vector<std::string>& words, const std::string& startup_error = "") {
  Outcome outcome;
  std::istringstream in;
  std::ostringstream out, err;
  // The lambda captures outcome by reference, so every call RunCommandLine makes is counted; a
  // non-empty startup_error makes each call fail with that message.
  Startup startup = [&](const GlobalOptions&) -> util::Result<std::unique_ptr<ProcessState>> {
    ++outcome.startups;
    if (!startup_error.empty()) return util::Fail(util::Error(startup_error));
    return std::make_unique<ProcessState>(
        ProcessState{config::Config{}, logging::NewDiscard(), config::DefaultTrustPolicy()});
  };
  // The input stream is empty, so a handler reading from it gets nothing.
  outcome.status = RunCommandLine(tree, *globals, words, ProgramIO{in, out, err, false}, startup);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

Outcome run(const std::vector<std::string>& words, const std::string& startup_error = "") {
  auto globals = std::make_shared<GlobalOptions>();
  CommandTree tree(TessalineCommand(globals));
  return run_tree(tree, globals, words, startup_error);
}

std::string usage_of(const std::vector<std::string>& path) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  // find's result is dereferenced unchecked, so only paths that exist in the tree may be passed.
  return tree.usage_text(*tree.find(path));
}

TEST(Program, FailureReportsErrorUsageThenFinalLine) {
  Outcome outcome = run({"create"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // The usage text ends in a newline, and the added "\n" leaves a blank line before the final
  // error line.
  EXPECT_EQ(outcome.err, "Error: accepts 1 arg(s), received 0\n" + usage_of({"create"}) +
                             "\nError: accepts 1 arg(s), received 0\n");
  // create requires exactly one argument, so the rule fails and start-up never happens.
  EXPECT_EQ(outcome.startups, 0) << "the argument rule is checked before start-up";
}

TEST(Program, SilencedCommands) {
  // run prints only the final line, for a parse error as for a rule violation.
  Outcome run_extra = run({"run", "extra"});
  EXPECT_EQ(run_extra.status, 1);
  EXPECT_EQ(run_extra.err, "Error: unknown command \"extra\" for \"tessaline run\"\n");
  Outcome run_flag = run({"run", "--bogus"});
  // An unknown flag gets its own message shape, still with no usage and only one line.
  EXPECT_EQ(run_flag.err, "Error: unknown flag: --bogus\n");

  // manifest verify keeps the parser's report but not the usage.
  Outcome verify = run({"manifest", "verify"});
  EXPECT_EQ(verify.status, 1);
  // The parser's report and the final line are both kept; only the usage between them is gone.
  EXPECT_EQ(verify.err,
            "Error: accepts 1 arg(s), received 0\nError: accepts 1 arg(s), received 0\n");
  // Whatever its handler reports, the usage text stays out: the report, then the final line.
  Outcome verify_handler = run({"manifest", "verify", "/nonexistent/manifest.json"});
  EXPECT_EQ(verify_handler.status, 1);
  // The handler's message is not fixed, so the first line is taken as the report, and the whole
  // output must be that line twice.
  const std::string first_line = verify_handler.err.substr(0, verify_handler.err.find('\n') + 1);
  EXPECT_TRUE(first_line.starts_with("Error: ")) << verify_handler.err;
  EXPECT_EQ(verify_handler.err, first_line + first_line);
}

TEST(Program, StartUpRunsOnlyWhereItShould) {
  struct StartupCase {
    std::vector<std::string> words;
    int startups;
    int status;
  };
  // version, --help, a bare group and an empty command line finish without start-up, even with
  // extra words and a --config pointing nowhere; help and completion start up once; an unknown
  // command fails with status 1 before start-up.
  const std::vector<StartupCase> cases = {
      {{"version"}, 0, 0},
      {{"version", "extra", "--config", "/broken.yaml"}, 0, 0},
      {{"help"}, 1, 0},
      {{"help", "zarududo", "list"}, 1, 0},
      {{"completion", "bash"}, 1, 0},
      {{"--help"}, 0, 0},
      {{"create", "--help"}, 0, 0},
      {{}, 0, 0},
      {{"zarududo"}, 0, 0},
      {{"bogus"}, 0, 1},
  };
  for (const StartupCase& c : cases) {
    Outcome outcome = run(c.words);
    EXPECT_EQ(outcome.startups, c.startups) << ::testing::PrintToString(c.words);
    EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.words) << outcome.err;
  }
}

TEST(Program, StartUpFailureStopsBeforeTheHandler) {
  Outcome outcome = run({"help"}, "failed to load config: boom");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "") << "help must not have run";
  // The start-up error is shown in the usual layout, with the usage of help.
  EXPECT_EQ(outcome.err, "Error: failed to load config: boom\n" + usage_of({"help"}) +
                             "\nError: failed to load config: boom\n");
  // version does not need it.
  Outcome version = run({"version"}, "failed to load config: boom");
  // version succeeds with a failing start-up because it never calls it.
  EXPECT_EQ(version.status, 0);
}

TEST(Program, NotImplementedNamesTheCommandPath) {
  // A tree of unbuilt commands, with workload aliases made from them as the real tree does.
  auto globals = std::make_shared<GlobalOptions>();
  std::vector<Command> top_level = {
      Command{.use = "start <manifest-id>",
              .short_help = "Start container",
              .args = ArgRule::exactly(1),
              .handler = NotImplemented},
      Command{.use = "cas", .short_help = "CAS"},
  };
  top_level[1].children = {
      Command{.use = "stats", .short_help = "Show CAS statistics", .handler = NotImplemented}};
  // WorkloadCommand builds the workload group from these top-level commands, so workload start
  // reaches the same NotImplemented handler.
  top_level.push_back(WorkloadCommand(top_level));
  Command root{.use = "tessaline", .short_help = "test root"};
  root.children = top_level;

  struct Case {
    std::vector<std::string> words, path;
    std::string message;
  };
  for (const Case& c :
       std::vector<Case>{{{"cas", "stats"}, {"cas", "stats"}, "not implemented: cas stats"},
                         {{"start", "web"}, {"start"}, "not implemented: start"},
                         {{"workload", "start", "web"},
                          {"workload", "start"},
                          "not implemented: workload start"}}) {
    // Each case gets its own tree built from root.
    CommandTree tree(root);
    Outcome outcome = run_tree(tree, globals, c.words);
    EXPECT_EQ(outcome.status, 1);
    // NotImplemented runs as a handler, so start-up has already happened once.
    EXPECT_EQ(outcome.startups, 1);
    // The message and the usage both follow the path typed: for the alias it is workload start,
    // not start.
    EXPECT_EQ(outcome.err, "Error: " + c.message + "\n" + tree.usage_text(*tree.find(c.path)) +
                               "\nError: " + c.message + "\n");
  }
}

TEST(Program, VersionPrintsFourLines) {
  Outcome outcome = run({"version"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.out.starts_with("Tessaline 0.2.0\n  Commit:  ")) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("\n  Runtime: systemd-nspawn\n")) << outcome.out;
  // Only the labels are checked; the commit and build values are not pinned.
  EXPECT_NE(outcome.out.find("\n  Built:   "), std::string::npos);
}

TEST(Program, HelpCommandAndGroups) {
  Outcome help = run({"help", "zarududo"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Manage ZarudUdo volumes on this host.\n")) << help.out;
  // A group run with no sub-command prints the same text as help for that group.
  EXPECT_EQ(run({"zarududo"}).out, help.out);

  Outcome unknown = run({"help", "zarududo", "bogus"});
  EXPECT_EQ(unknown.status, 1);
  // An unknown topic under a valid group fails with status 1 and names both the topic and the
  // group's full path.
  EXPECT_NE(unknown.err.find("unknown help topic \"bogus\" for \"tessaline zarududo\""),
            std::string::npos)
      << unknown.err;
}

// A small tree of our own to watch what handlers are given and how their results end the run.
TEST(Program, HandlersGetArgumentsAndDecideTheStatus) {
  auto globals = std::make_shared<GlobalOptions>();
  std::vector<std::string> seen_args;
  // -2 tells a handler that never ran apart from one that stored a real count.
  int seen_dash = -2;
  std::string seen_path;
  bool had_state = false;
  Command root{.use = "tessaline", .short_help = "test root"};
  root.children = {
      Command{.use = "echo <words...>",
              .short_help = "remember the arguments",
              .args = ArgRule::at_least(1),
              .handler = [&](const Invocation& invocation) -> util::Result<void> {
                seen_args = invocation.args;
                seen_dash = invocation.args_len_at_dash;
                seen_path = invocation.command_path;
                had_state = invocation.state != nullptr;
                invocation.out << "ok\n";
                return {};
              }},
      Command{.use = "quit",
              .short_help = "end with status 3",
              .handler = [](const Invocation& invocation) -> util::Result<void> {
                // exit_with sets the status while the handler still returns success, so nothing
                // goes to stderr.
                invocation.exit_with(3);
                return {};
              }},
      Command{.use = "throw",
              .short_help = "a library exception",
              .handler = [](const Invocation&) -> util::Result<void> {
                // A library exception escaping the handler must still end the run as an error.
                throw std::runtime_error("bad thing");
              }},
  };
  {
    CommandTree tree(root);
    Outcome outcome = run_tree(tree, globals, {"echo", "a", "--", "b", "-c"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "ok\n");
    EXPECT_EQ(seen_args, (std::vector<std::string>{"a", "b", "-c"}));
    // '--' ends flag parsing, so -c after it stays an argument; the '--' itself is dropped, and
    // args_len_at_dash is 1 because one argument, a, came before it.
    EXPECT_EQ(seen_dash, 1);
    // The command path is space-joined from the root.
    EXPECT_EQ(seen_path, "tessaline echo");
    // The ProcessState made by start-up reaches the handler.
    EXPECT_TRUE(had_state);
  }
  {
    CommandTree tree(root);
    Outcome outcome = run_tree(tree, globals, {"quit"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "");
  }
  {
    CommandTree tree(root);
    Outcome outcome = run_tree(tree, globals, {"throw"});
    EXPECT_EQ(outcome.status, 1);
    // Only the final line is pinned: the exception's what() after "internal error: ", with status
    // 1.
    EXPECT_TRUE(outcome.err.ends_with("\nError: internal error: bad thing\n")) << outcome.err;
  }
}

// Errors carry outside text (here a server's answer, as the manifest fetch wraps it): printed with
// its control characters visible, so it cannot clear the screen or forge a line of output.
TEST(Program, ErrorsShowOutsideControlCharactersVisibly) {
  auto globals = std::make_shared<GlobalOptions>();
  Command root{.use = "tessaline", .short_help = "test root"};
  root.children = {Command{.use = "pull",
                           .short_help = "fail like a server answer",
                           .silence_usage = true,
                           .handler = [](const Invocation&) -> util::Result<void> {
                             // silence_usage keeps the usage out, so the report and the final line
                             // should be the same escaped line.
                             return util::Failf(
                                 "failed to fetch manifest: HTTP 500: {}",
                                 "\x1b[2J\x1b[H\xe2\x9c\x93 Signature verified\r\nline two\x07");
                           }}};
  CommandTree tree(root);
  Outcome outcome = run_tree(tree, globals, {"pull"});
  EXPECT_EQ(outcome.status, 1);
  // ESC becomes \x1b, CR becomes \r and BEL becomes \a, while the multi-byte sequence \xe2\x9c\x93
  // and the LF pass through unchanged.
  const std::string line =
      "Error: failed to fetch manifest: HTTP 500: \\x1b[2J\\x1b[H\xe2\x9c\x93 Signature "
      "verified\\r\nline two\\a\n";
  EXPECT_EQ(outcome.err, line + line);
}

}  // namespace
}  // namespace tessaline::cli
