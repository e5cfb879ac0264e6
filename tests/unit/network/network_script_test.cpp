/*
 * Tests how the network helper script is found, vetted and run, and how the network state file is
 * shown. ScriptCandidates lists paths in a fixed order, and FindScript returns the first one that
 * exists, falling back to the first candidate. CheckScript refuses anything but a regular file
 * owned by root and not writable by group or others. RunScript runs the script with bash and turns
 * a non-zero exit into an error. StateJSON pretty-prints the state file with its keys sorted.
 */
#include "network/network_script.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "network/state_file.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::network {
namespace {

using testing::TempDir;

TEST(NetworkScript, CandidatesInOrderAndTheFirstThatExists) {
  TempDir dir;
  ScriptSearch search{
      .installed = {dir / "opt/network.sh", dir / "usr/network.sh", dir / "local/network.sh"},
      .config_path = dir / "etc/tess/config.yaml",
      .tess_root = dir / "root/",
      .executable_path = dir / "bin/./tessaline"};
  // After the installed paths come lib/network.sh under the parent of the config file's directory,
  // under TESS_ROOT with its trailing slash folded, and under the parent of the executable's
  // directory, with the "./" removed.
  const std::vector<std::string> want = {dir / "opt/network.sh",      dir / "usr/network.sh",
                                         dir / "local/network.sh",    dir / "etc/lib/network.sh",
                                         dir / "root/lib/network.sh", dir / "lib/network.sh"};
  EXPECT_EQ(ScriptCandidates(search), want);
  // None exists: the first one.
  EXPECT_EQ(FindScript(search), want[0]);
  // Files are created from the last candidate to the first, so each new file outranks every
  // existing one and FindScript must switch to it. substr removes the temp prefix and its slash.
  for (size_t i = want.size(); i-- > 0;) {
    dir.write(want[i].substr(dir.path().string().size() + 1), "#!/bin/bash\n");
    EXPECT_EQ(FindScript(search), want[i]) << i;
  }

  // The default configuration path looks in /etc/lib; a bare file name beside the working
  // directory; an unset or empty TESS_ROOT adds nothing.
  search = ScriptSearch{.installed = {}, .config_path = "/etc/tess/config.yaml"};
  EXPECT_EQ(ScriptCandidates(search), std::vector<std::string>{"/etc/lib/network.sh"});
  search = ScriptSearch{.installed = {}, .config_path = "config.yaml", .tess_root = ""};
  // A bare "config.yaml" has "." as its directory and ".." as that directory's parent, giving
  // ../lib/network.sh; an empty TESS_ROOT and an unset executable path add nothing.
  EXPECT_EQ(ScriptCandidates(search), std::vector<std::string>{"../lib/network.sh"});
  EXPECT_EQ(
      ScriptSearch{}.installed,
      (std::vector<std::string>{"/opt/tessaline/lib/network.sh", "/usr/lib/tessaline/network.sh",
                                "/usr/local/lib/tessaline/network.sh"}));
}

// The cases chown the script to uid 0 and 65534, which only succeeds for a process allowed to
// change file ownership.
TEST(NetworkScript, RunsOnlyWhatRootAloneCanChange) {
  TempDir dir;
  // The script writes its arguments to a file named ran beside itself, so the run can be checked
  // afterwards.
  const std::string script = dir.write("network.sh", "echo \"$@\" >\"$(dirname \"$0\")/ran\"\n");
  struct Case {
    mode_t mode;
    uid_t owner;
    std::string error;
  };
  const Case cases[] = {
      {0755, 0, ""},
      {0700, 0, ""},
      {0775, 0, "network library " + script + " is writable by group or others (mode 0775)"},
      {0757, 0, "network library " + script + " is writable by group or others (mode 0757)"},
      {0755, 65534, "network library " + script + " is owned by uid 65534, not root"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(script.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(script.c_str(), c.mode), 0);
    auto checked = CheckScript(script);
    // std::oct makes a failing mode print in octal, matching the message.
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << std::oct << c.mode;
  }
  EXPECT_EQ(CheckScript(dir.path().string()).error().message(),
            "network library " + dir.path().string() + " is not a regular file");
  auto missing = CheckScript(dir / "none.sh");
  ASSERT_FALSE(missing);
  // A missing script keeps its errno, so a caller can tell a missing file from a refused one.
  EXPECT_TRUE(util::IsErrno(missing.error(), ENOENT));

  // Run by bash with the arguments as they are; a failing script is an error.
  ASSERT_TRUE(RunScript(script, {"setup", "tessbr1", "a b"}));
  EXPECT_EQ(*util::ReadFile(dir / "ran"), "setup tessbr1 a b\n");
  const std::string failing = dir.write("failing.sh", "exit 3\n");
  auto failed = RunScript(failing, {"status"});
  ASSERT_FALSE(failed);
  // The script's exit code appears in the error as it was returned.
  EXPECT_EQ(failed.error().message(), "exit status 3");
}

TEST(NetworkState, ShownSortedOrRefused) {
  TempDir dir;
  EXPECT_EQ(*StateJSON(dir / "missing.json"), "{\"bridges\":{},\"containers\":{}}\n");
  EXPECT_EQ(*StateJSON(dir.write("state.json", R"({"containers":{"b":1,"a":"<x>"},"bridges":{}})")),
            "{\n  \"bridges\": {},\n  \"containers\": {\n    \"a\": \"\\u003cx\\u003e\",\n"
            "    \"b\": 1\n  }\n}\n");
  // A non-object, a parse failure and an unreadable path each fail with their own message prefix.
  auto array = StateJSON(dir.write("array.json", "[]"));
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "invalid network state file: want a JSON object, got array");
  auto broken = StateJSON(dir.write("broken.json", "{\"bridges\":"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("invalid network state file: parse error"))
      << broken.error().message();
  auto directory = StateJSON(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().message().starts_with("failed to read network state: "))
      << directory.error().message();
}

}  // namespace
}  // namespace tessaline::network
