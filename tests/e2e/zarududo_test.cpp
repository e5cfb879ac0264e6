// The zarududo commands as an operator runs them, against the default storage root inside a
// private mount namespace: each scenario is one namespace, so the overlays mounted by one command
// are seen by the next.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace tessaline::testing {
namespace {

// One command's outcome as read back from the marked script output; an exit_code of -1 remains
// only on steps added by the padding in run_steps when parsing fell short.
struct Step {
  int exit_code = -1;
  std::string out, err;
};

// Runs every command line of `steps` in order in one private mount namespace, then `inspect`
// (shell commands whose output is returned last, as a step of its own).
std::vector<Step> run_steps(const std::vector<std::vector<std::string>>& steps,
                            const std::string& inspect = "") {
  // Each command's standard output and error go to files in this temporary directory, so they can
  // be printed between markers after the exit status is taken.
  std::string script = "t=$(mktemp -d)\n";
  for (const auto& args : steps) {
    script += ShellQuote(TESSALINE_BINARY);
    for (const std::string& arg : args) script += " " + ShellQuote(arg);
    // $? is read by the first printf straight after the command, before cat runs. Each step prints
    // "@@exit N", the output, "\n@@err\n", the error and "\n@@end\n"; the parser strips the
    // leading newline of each marker, so out and err equal the files exactly.
    script +=
        " >\"$t/out\" 2>\"$t/err\"; printf '@@exit %d\\n' $?; cat \"$t/out\"; "
        "printf '\\n@@err\\n'; cat \"$t/err\"; printf '\\n@@end\\n'\n";
  }
  // The inspect commands are framed as one more step with a fixed exit 0 and an empty err; their
  // standard error is merged into out by 2>&1.
  script += "printf '@@exit 0\\n'; {\n" + inspect + "\n} 2>&1; printf '\\n@@err\\n\\n@@end\\n'\n";
  // The program itself only runs "version"; the script runs in the same private namespace, and its
  // printed output is read from result.inspect.
  BinaryResult result =
      RunTessalineInPrivateMounts(BinaryRun{.args = {"version"}}, PrivateMounts{.after = script});
  EXPECT_EQ(result.exit_code, 0) << result.err;

  std::vector<Step> parsed;
  std::string rest = result.inspect;
  // Parsing stops at the first block that does not open with "@@exit ".
  while (rest.starts_with("@@exit ")) {
    Step step;
    const size_t line_end = rest.find('\n');
    // Offset 7 skips "@@exit "; for "@@exit 1\n" the number read is 1.
    step.exit_code = std::stoi(rest.substr(7, line_end - 7));
    const size_t err_mark = rest.find("\n@@err\n", line_end);
    const size_t end_mark = rest.find("\n@@end\n", err_mark);
    // A block whose markers are missing ends parsing, and the count check below then fails.
    if (err_mark == std::string::npos || end_mark == std::string::npos) break;
    step.out = rest.substr(line_end + 1, err_mark - line_end - 1);
    // Offset 7 skips the seven characters of "\n@@err\n".
    step.err = rest.substr(err_mark + 7, end_mark - err_mark - 7);
    parsed.push_back(std::move(step));
    // Dropping everything through "\n@@end\n" leaves the next block's "@@exit " at the front.
    rest.erase(0, end_mark + 7);
  }
  EXPECT_EQ(parsed.size(), steps.size() + 1) << result.inspect;
  // Padding or trimming to one step per command plus the inspect step lets tests index steps[i]
  // without going out of range even after a parse failure.
  parsed.resize(steps.size() + 1);
  return parsed;
}

// The storage root the tests read; each volume appears under it as base, delta and merged
// directories.
const std::string k_volumes = "/var/corvane/zarududo/volumes";

// The first line of a failed command's standard error.
std::string error_line(const Step& step) { return step.err.substr(0, step.err.find('\n')); }

// Trailing numbers mark step indexes; index 22 is the output of the inspect command that lists the
// storage root.
TEST(ZarudUdoCommands, LifecycleOfAVolume) {
  const auto steps = run_steps(
      {
          {"zarududo", "list"},                                   // 0
          {"zarududo", "list", "--json"},                         // 1
          {"zarududo", "create", "--", "-x"},                     // 2: a name, not a flag
          {"zarududo", "create", "data", "--base", "/etc/tess"},  // 3
          {"zarududo", "create", "keep", "--persistent", "--json"},
          {"zarududo", "mount", "data"},  // 5
          {"zarududo", "mount", "data", "--json"},
          {"zarududo", "list"},  // 7
          {"zarududo", "list", "--json"},
          {"zarududo", "snapshot", "data"},  // 9
          {"zarududo", "umount", "data"},
          {"zarududo", "snapshot", "data"},  // 11
          {"zarududo", "snapshot", "data", "s1", "--json"},
          {"zarududo", "snapshot", "data", "s1"},  // 13
          {"zarududo", "restore", "data", ".."},
          {"zarududo", "restore", "data", "s1"},  // 15
          {"zarududo", "inspect", "keep"},
          {"zarududo", "destroy", "keep"},  // 17
          {"zarududo", "destroy", "keep", "--force"},
          {"zarududo", "umount", "data", "--json"},  // 19
          {"zarududo", "destroy", "data", "--json"},
          {"zarududo", "list", "--json"},  // 21
      },
      "ls " + k_volumes);

  EXPECT_EQ(steps[0].out, "no zarududos\n");
  // With no volumes, list --json prints null, not an empty array.
  EXPECT_EQ(steps[1].out, "null\n");

  // After "--", "-x" is taken as a name and fails the name pattern.
  EXPECT_EQ(steps[2].exit_code, 1);
  EXPECT_EQ(error_line(steps[2]),
            "Error: invalid zarududo name \"-x\": must match ^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$");

  EXPECT_EQ(steps[3].exit_code, 0) << steps[3].err;
  EXPECT_EQ(steps[3].out, "created zarududo \"data\" (backend=directory persistent=false) at " +
                              k_volumes + "/data/merged\n");
  // created_at varies between runs, so only its shape is matched.
  EXPECT_TRUE(std::regex_match(
      steps[4].out, std::regex("\\{\n  \"name\": \"keep\",\n  \"backend\": \"directory\",\n"
                               "  \"persistent\": true,\n  \"created_at\": \"[0-9]{4}-"
                               "[0-9]{2}-[0-9]{2}T[0-9:.]+Z\"\n\\}\n")))
      << steps[4].out;

  // Mounting twice prints the same path; keys of the JSON object sorted.
  EXPECT_EQ(steps[5].out, k_volumes + "/data/merged\n") << steps[5].err;
  EXPECT_EQ(steps[6].out,
            "{\n  \"merged\": \"" + k_volumes + "/data/merged\",\n  \"name\": \"data\"\n}\n");
  // Names are padded to a fixed column width, and rows come in name order.
  EXPECT_EQ(steps[7].out,
            "NAME                             MOUNTED  PERSISTENT\n"
            "data                             true     false\n"
            "keep                             false    true\n");
  EXPECT_EQ(
      steps[8].out,
      "[\n  {\n    \"mounted\": true,\n    \"name\": \"data\",\n    \"persistent\": false\n"
      "  },\n  {\n    \"mounted\": false,\n    \"name\": \"keep\",\n    \"persistent\": true\n"
      "  }\n]\n");

  // Snapshot is refused while mounted; step 10 detaches so step 11 can succeed.
  EXPECT_EQ(error_line(steps[9]), "Error: zarududo \"data\" is mounted; detach before snapshot");
  EXPECT_EQ(steps[10].out, "detached zarududo \"data\"\n");
  // With no id given, the id takes the form of eight digits, a dash and six digits.
  EXPECT_TRUE(std::regex_match(
      steps[11].out, std::regex("snapshot \"[0-9]{8}-[0-9]{6}\" created for zarududo \"data\"\n")))
      << steps[11].out << steps[11].err;
  EXPECT_EQ(steps[12].out, "{\n  \"name\": \"data\",\n  \"snapshot\": \"s1\"\n}\n");
  EXPECT_EQ(error_line(steps[13]), "Error: snapshot \"s1\" already exists for zarududo \"data\"");
  // ".." is rejected by the same rule that checks volume names.
  EXPECT_EQ(error_line(steps[14]),
            "Error: invalid snapshot id: invalid zarududo name \"..\": must match "
            "^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$");
  EXPECT_EQ(steps[15].out, "restored zarududo \"data\" from snapshot \"s1\"\n") << steps[15].err;
  EXPECT_TRUE(steps[16].out.starts_with("{\n  \"name\": \"keep\",\n")) << steps[16].out;

  EXPECT_EQ(error_line(steps[17]),
            "Error: zarududo \"keep\" is persistent; refusing to destroy without force");
  EXPECT_EQ(steps[18].out, "destroyed zarududo \"keep\"\n");
  // umount --json and destroy --json succeed with nothing on standard output.
  EXPECT_EQ(steps[19].out, "");
  EXPECT_EQ(steps[19].exit_code, 0);
  EXPECT_EQ(steps[20].out, "");
  EXPECT_EQ(steps[20].exit_code, 0) << steps[20].err;
  EXPECT_EQ(steps[21].out, "null\n");
  // An empty listing shows that destroy removed both volumes from the storage root.
  EXPECT_EQ(steps[22].out, "") << "left in the storage root";
}

TEST(ZarudUdoCommands, DataWrittenThroughTheMountOutlivesUnmountAndRestore) {
  const std::string merged = k_volumes + "/v/merged";
  const auto steps = run_steps(
      {
          {"zarududo", "create", "v"},
          {"zarududo", "mount", "v"},
      },
      // Written through the merged view: it lands in the delta, the base keeps nothing, and the
      // data is still there after unmounting, snapshotting, changing and restoring.
      "echo one > " + merged + "/file; " + "cat " + k_volumes + "/v/delta/file; ls " + k_volumes +
          "/v/base | wc -l; " + ShellQuote(TESSALINE_BINARY) + " zarududo umount v >/dev/null; " +
          ShellQuote(TESSALINE_BINARY) + " zarududo snapshot v s1 >/dev/null; " + "echo two > " +
          k_volumes + "/v/delta/file; " + ShellQuote(TESSALINE_BINARY) +
          " zarududo restore v s1 >/dev/null; " + ShellQuote(TESSALINE_BINARY) +
          " zarududo mount v >/dev/null; cat " + merged + "/file; " + "grep -c ' " + merged +
          " ' /proc/mounts; " + ShellQuote(TESSALINE_BINARY) + " zarududo destroy v; grep -c ' " +
          merged + " ' /proc/mounts; ls " + k_volumes);
  EXPECT_EQ(steps[0].exit_code, 0) << steps[0].err;
  EXPECT_EQ(steps[1].exit_code, 0) << steps[1].err;
  // Trace of the inspect output: "one" read from delta, 0 entries in base, "one" again after
  // restore because s1 was taken before "two" was written, 1 mount line, the destroy message, 0
  // mount lines, and an empty storage root.
  EXPECT_EQ(steps[2].out, "one\n0\none\n1\ndestroyed zarududo \"v\"\n0\n");
}

}  // namespace
}  // namespace tessaline::testing
