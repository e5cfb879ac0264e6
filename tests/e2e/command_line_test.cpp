// The command tree and start-up as seen from outside: exit statuses, the exact failure output,
// and start-up against the real default paths (inside a private mount namespace).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace tessaline::testing {
namespace {

// With no mounts given, the binary still runs in a private mount namespace, so start-up cannot
// touch the host's real default paths.
BinaryResult run(std::vector<std::string> args, const PrivateMounts& mounts = {}) {
  return RunTessalineInPrivateMounts(BinaryRun{.args = std::move(args)}, mounts);
}

// The usage part of a command's help (everything from "Usage:"). --help never runs start-up, so
// this needs no private mounts.
std::string usage_of(std::vector<std::string> path) {
  // --help goes last, so it applies to the innermost command of the path, e.g. {"zarududo",
  // "list"} gives the help of "zarududo list".
  path.push_back("--help");
  BinaryResult help = RunTessaline(BinaryRun{.args = std::move(path)});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  const size_t start = help.out.find("Usage:\n");
  EXPECT_NE(start, std::string::npos) << help.out;
  // An empty string keeps the callers' expected-text concatenation well formed; the EXPECT_NE
  // above has already recorded the failure.
  return start == std::string::npos ? "" : help.out.substr(start);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space flushes the last word, and runs of spaces give no empty words: "trust  list"
  // gives {"trust", "list"}.
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  return words;
}

// The commit is either 7 lowercase hex digits or "unknown", and the build time is UTC to the
// second with a Z suffix.
const std::regex k_version_output(
    "Tessaline 0\\.2\\.0\n"
    "  Commit:  ([0-9a-f]{7}|unknown)\n"
    "  Built:   [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n"
    "  Runtime: systemd-nspawn\n");

TEST(CommandLine, VersionNeedsNoConfigurationButOtherCommandsDo) {
  struct Case {
    const char* name;
    PrivateMounts mounts;
    std::string startup_error;  // what `help` (which runs start-up) fails with
  };
  // Each case breaks start-up a different way; the trust policy is made a directory so it cannot
  // be read as a file. In "both", the config error is expected, so the config is loaded before the
  // trust policy.
  const std::vector<Case> cases = {
      {"malformed configuration",
       {.files = {{"/etc/tess/config.yaml", "logging: [unclosed\n"}}},
       "Error: failed to load config: failed to parse config: "},
      {"unreadable trust policy",
       {.files = {{"/etc/tess/config.yaml", "logging:\n  level: info\n"}},
        .before = "mkdir /etc/tess/trust-policy.yaml"},
       "Error: failed to load trust policy: "},
      {"both",
       {.files = {{"/etc/tess/config.yaml", ": : :\n\t- ["}},
        .before = "mkdir /etc/tess/trust-policy.yaml"},
       "Error: failed to load config: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // version has to succeed with a clean stderr whatever state the configuration is in.
    BinaryResult version = run({"version"}, c.mounts);
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, k_version_output)) << version.out;
    EXPECT_EQ(version.err, "");

    // help runs start-up, so here it fails with status 1 and writes nothing to stdout.
    BinaryResult help = run({"help"}, c.mounts);
    EXPECT_EQ(help.exit_code, 1);
    EXPECT_EQ(help.out, "");
    EXPECT_TRUE(help.err.starts_with(c.startup_error)) << help.err;
  }
}

TEST(CommandLine, MissingConfigurationFileMeansDefaults) {
  // A broken file at the default path shows that --config really replaced it.
  PrivateMounts mounts{
      .files = {{"/etc/tess/config.yaml", "logging: [unclosed\n"}},
      .after =
          "for d in /var/lib/tess/blobs /var/lib/tess/manifests /var/lib/tess/instances "
          "/var/cache/tessaline/manifests /var/corvane/zarududo; do "
          "[ -d $d ] && echo $d; done"};
  // A --config path that does not exist means defaults, and start-up then creates each default
  // directory that the `after` script lists.
  BinaryResult help = run({"--config", "/nonexistent.yaml", "help"}, mounts);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  EXPECT_EQ(help.inspect,
            "/var/lib/tess/blobs\n/var/lib/tess/manifests\n/var/lib/tess/instances\n"
            "/var/cache/tessaline/manifests\n/var/corvane/zarududo\n");

  // Only the absence of start-up errors is checked; what list itself prints or returns is not.
  BinaryResult list = run({"--config", "/nonexistent.yaml", "list"}, mounts);
  EXPECT_EQ(list.err.find("failed to load config"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("failed to create directories"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("failed to load trust policy"), std::string::npos) << list.err;
}

TEST(CommandLine, LogOutputThatCannotBeOpenedIsNotAFailure) {
  PrivateMounts mounts{
      .files = {{"/etc/tess/config.yaml",
                 "logging:\n  level: debug\n  output_path: /var/lib/tess/no/such/dir/t.log\n"}},
      .after = "[ -e /var/lib/tess/no ] && echo created || echo absent"};
  // "help version" prints the version command's help. The log directory is not created and no
  // warning reaches stderr.
  BinaryResult help = run({"help", "version"}, mounts);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Show version information\n")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.inspect, "absent\n");
}

TEST(CommandLine, CreateWithoutArgumentFailsBeforeStartUp) {
  // Start-up would have created the default directories.
  PrivateMounts mounts{.after = "[ -e /var/lib/tess/blobs ] && echo started || echo not started"};
  // The argument count is checked before start-up, which is why the `after` probe finds
  // /var/lib/tess/blobs missing.
  BinaryResult create = run({"create"}, mounts);
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_EQ(create.out, "");
  const std::string message = "accepts 1 arg(s), received 0";
  // The expected layout is the error, then the command's usage, then the error again.
  EXPECT_EQ(create.err,
            "Error: " + message + "\n" + usage_of({"create"}) + "\nError: " + message + "\n");
  EXPECT_EQ(create.inspect, "not started\n");
}

TEST(CommandLine, ParserRejections) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
    std::vector<std::string> usage_of;
  };
  // Each case gives the first line of stderr and the command path whose usage should follow it.
  const std::vector<Case> cases = {
      {{"workload", "list", "-o", "json"},
       "unknown shorthand flag: 'o' in -o",
       {"workload", "list"}},
      {{"zarududo", "list", "extra"},
       "unknown command \"extra\" for \"tessaline zarududo list\"",
       {"zarududo", "list"}},
      {{"bogus"}, "unknown command \"bogus\" for \"tessaline\"", {}},
      {{"zarududo", "bogus"}, "unknown command \"bogus\" for \"tessaline zarududo\"", {"zarududo"}},
      {{"version", "--bogus"}, "unknown flag: --bogus", {"version"}},
      {{"trust", "add", "gpg"}, "requires at least 2 arg(s), only received 1", {"trust", "add"}},
      {{"deploy", "a", "b"}, "accepts at most 1 arg(s), received 2", {"deploy"}},
      {{"secret", "create"}, "accepts between 1 and 2 arg(s), received 0", {"secret", "create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    BinaryResult result = run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: " + c.error + "\n" + usage_of(c.usage_of) + "\nError: " + c.error + "\n");
  }

  // A flag with no value is only checked for status 1 and for a message that names --config.
  BinaryResult missing_value = run({"--config"});
  EXPECT_EQ(missing_value.exit_code, 1);
  EXPECT_NE(missing_value.err.find("--config"), std::string::npos) << missing_value.err;
}

// What the shell gave is what the command acts on: a word in brackets or with commas is one
// argument, which names nothing here, fails the command's own rule for names, or is kept whole.
TEST(CommandLine, BracketedAndCommaSeparatedWordsReachTheCommandWhole) {
  // The same text as k_zarududo_name_pattern, as the name error prints it.
  const std::string name_rule = "must match ^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_end;      // the end of standard error
    std::string after;        // run after the command
    std::string inspect_has;  // in what `after` printed
  };
  // destroy and zarududo destroy fail without touching the existing web-v1 instance or vol volume.
  // secret create and trust add succeed and store the bracketed word exactly as given.
  const std::vector<Case> cases = {
      {{"destroy", "[web-v1]"},
       1,
       "\nError: failed to destroy vorivev: vorivev not found: [web-v1]\n",
       "ls /var/lib/tess/instances",
       "web-v1\n"},
      {{"zarududo", "destroy", "--force", "[vol]"},
       1,
       "\nError: invalid zarududo name \"[vol]\": " + name_rule + "\n",
       "ls /var/corvane/zarududo",
       "vol\n"},
      {{"zarududo", "destroy", "--force", "vol,v2"},
       1,
       "\nError: invalid zarududo name \"vol,v2\": " + name_rule + "\n",
       "ls /var/corvane/zarududo",
       "vol\n"},
      {{"secret", "create", "[x, y]", "v"},
       0,
       "",
       std::string(TESSALINE_BINARY) + " secret list",
       "\n[x, y]  sha256:"},
      {{"trust", "add", "local", "[/k/a.pub, /k/b.pub]"},
       0,
       "",
       "cat /etc/tess/trust-policy.yaml",
       "  local_keys:\n    - path: \"[/k/a.pub, /k/b.pub]\"\n  tsa_roots:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each case starts from the same fixtures: an instance named web-v1 and a volume vol whose
    // meta.json is "{}".
    PrivateMounts mounts{.files = {{"/var/lib/tess/instances/web-v1/keep", "x"},
                                   {"/var/corvane/zarududo/vol/meta.json", "{}"}},
                         .after = c.after};
    BinaryResult result = run(c.args, mounts);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    // Only a substring of the `after` output is required, so the surrounding list or YAML can
    // differ.
    EXPECT_NE(result.inspect.find(c.inspect_has), std::string::npos) << result.inspect;
  }
}

// An error repeats what it was given, but a line feed in that cannot make a line of its own: each
// report is one line, its control characters written as escapes.
TEST(CommandLine, ControlCharactersInRepeatedArgumentsAreEscaped) {
  // Line feeds, a CR LF pair and an ESC sequence are carried through three different commands that
  // repeat their argument in the error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"destroy", "x\nINJECTED line"},
                                             {"create", "x\r\nINJECTED line"},
                                             {"zarududo", "destroy", "x\nINJECTED\x1b[2J line"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    BinaryResult result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    // No raw line feed may begin an INJECTED line and no ESC byte may appear, yet the escaped "\n"
    // must be present.
    EXPECT_EQ(result.err.find("\nINJECTED"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\\nINJECTED"), std::string::npos) << result.err;
  }
  // For destroy, the exact final line is pinned to show the escaped argument inside the full
  // message.
  BinaryResult destroy = run({"destroy", "x\nINJECTED line"});
  EXPECT_TRUE(destroy.err.ends_with(
      "\nError: failed to destroy vorivev: vorivev not found: x\\nINJECTED line\n"))
      << destroy.err;
}

TEST(CommandLine, AcceptedWhereTheAliasesAndGroupsRefuse) {
  // The top-level commands take what their aliases and namesakes refuse; whatever their handlers
  // then do, the parser let them through.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list", "-o", "json"}, {"list", "extra"}}) {
    // Only the word "unknown" is looked for; the exit status and output of these commands are not
    // checked.
    BinaryResult result = run(args);
    EXPECT_EQ(result.err.find("unknown"), std::string::npos)
        << ::testing::PrintToString(args) << result.err;
  }
}

TEST(CommandLine, RunReportsOnlyTheFinalLine) {
  // Unlike the parser rejections above, run prints only the final error line, with no usage block.
  BinaryResult result = run({"run", "extra"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: unknown command \"extra\" for \"tessaline run\"\n");
}

TEST(CommandLine, UnbuiltCommandsSayNotImplemented) {
  // Commands whose behaviour arrives later, chosen among those that stay on this host once built
  // (no network, no bridges, no console waiting for input); once all of them are built there is
  // nothing left to see.
  struct Candidate {
    std::vector<std::string> args;
    std::string path;
  };
  const std::vector<Candidate> candidates = {
      {{"trust", "list"}, "trust list"},
      {{"secret", "list"}, "secret list"},
      {{"zarududo", "list"}, "zarududo list"},
  };
  // The first candidate that still reports "not implemented" is checked in full and ends the test;
  // if none does, the test is skipped.
  for (const Candidate& candidate : candidates) {
    const std::string message = "not implemented: " + candidate.path;
    BinaryResult result = run(candidate.args);
    if (result.err.find(message) == std::string::npos) continue;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + message + "\n" + usage_of(split_words(candidate.path)) +
                              "\nError: " + message + "\n");
    // One unbuilt command is enough to check the format of the message.
    return;
  }
  GTEST_SKIP() << "every candidate command is built";
}

TEST(CommandLine, HelpListsTheTree) {
  BinaryResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(
      help.out.starts_with("Tessaline is the runtime component of the Halvanic ecosystem."));
  for (const char* line : {"\n  attest      Manage image attestations\n",
                           "\n    inspect   Show workload status (alias for status)\n",
                           "\n    umount    Detach (unmount) a ZarudUdo; data persists\n",
                           "\n  version     Show version information\n",
                           "\n      --config string   Path to configuration file (default "
                           "\"/etc/tess/config.yaml\")\n"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  // With no arguments at all, the tool prints exactly the root help and exits 0.
  BinaryResult bare = run({});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.out, help.out);

  // The landlock group alone prints its own help with status 0, listing abi, apply and verify in
  // that order.
  BinaryResult group = run({"landlock"});
  EXPECT_EQ(group.exit_code, 0);
  const size_t abi = group.out.find("\n  abi "), apply = group.out.find("\n  apply "),
               verify = group.out.find("\n  verify ");
  // npos is the largest size_t, so a missing subcommand breaks the chain: if apply is absent,
  // apply equals npos and apply < verify fails.
  EXPECT_TRUE(abi < apply && apply < verify && verify != std::string::npos) << group.out;
}

}  // namespace
}  // namespace tessaline::testing
