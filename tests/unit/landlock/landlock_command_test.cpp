// The landlock commands through the built program. Each run happens in a private mount namespace
// (with any host policy directories hidden under empty tmpfs mounts) and with a configuration
// whose directories all live in the test's temporary directory, so the host is never touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "landlock/syscalls.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::landlock {
namespace {

using tessaline::testing::read_file;
using tessaline::testing::TempDir;

// Runs as `sh -c`, with the binary and its arguments as "$@". It mounts an empty tmpfs over each
// of these host directories that exists, so the binary cannot read any policy stored there. A
// failed mount exits with 97 instead of running against the host files. `exec` replaces the shell,
// so the exit code and output come from the binary itself.
constexpr const char* k_hide_host_policies =
    "for d in /etc/tessaline /usr/share/corvane-base /opt/corvane; do "
    "if [ -d \"$d\" ]; then mount -t tmpfs tmpfs \"$d\" || exit 97; fi; done; exec \"$@\"";

// Each test gets a fresh temporary root and a configuration that points every state directory into
// it.
class LandlockCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging goes to stderr, which is why the tests look for "tessaline landlock:" lines in
    // stderr_data.
    m_config = m_root.write(
        "config.yaml", "cas_directory: " + (m_root / "state/blobs") +
                           "\nmanifest_store: " + (m_root / "state/manifests") +
                           "\nvorivev_directory: " + (m_root / "state/vorivev") +
                           "\ncache_directory: " + (m_root / "state/cache") +
                           "\nzarududo_root: " + (m_root / "state/zarududo") +
                           "\ntrust_policy_path: " + (m_root / "state/trust/trust-policy.yaml") +
                           "\nlogging:\n  output_path: stderr\n");
  }

  // unshare gives the child a private mount namespace with private propagation, so the tmpfs
  // mounts stay out of the host. The lone "sh" becomes $0, so "$@" starts at TESSALINE_BINARY. If
  // RunProcess itself fails, the failure is recorded and an empty result comes back, so the
  // caller's checks fail instead of crashing.
  util::ProcessResult run(const std::vector<std::string>& args) {
    util::ProcessOptions options;
    options.argv = {"unshare",  "--mount", "--propagation",      "private", "--",
                    "/bin/sh",  "-c",      k_hide_host_policies, "sh",      TESSALINE_BINARY,
                    "--config", m_config};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The environment is replaced, not extended: only PATH reaches the child, which is what the
    // "executable file not found in $PATH" case depends on.
    options.env = std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    options.timeout = std::chrono::seconds(60);
    auto result = util::RunProcess(options);
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : util::ProcessResult{};
  }

  // Handles writes (and only writes) and grants them beneath `dir`.
  std::string write_policy(const std::string& dir) {
    // The five write-type rights are both handled and granted beneath `dir`. Reads are not
    // handled, so they stay allowed everywhere. `dir` is pasted into the JSON unescaped, so it
    // must hold no character JSON would need escaped.
    return m_root.write("write-policy.json", R"({"policy_id": "writes-only-in-one-dir",
      "version": "3", "ruleset": {
        "handled_access_fs": ["write_file", "make_reg", "make_dir", "remove_file", "truncate"],
        "rules": [{"path": ")" + dir + R"(", "access": ["write_file", "make_reg", "make_dir",
                   "remove_file", "truncate"]}]}})");
  }

  TempDir m_root;
  std::string m_config;
};

TEST_F(LandlockCommand, AbiPrintsTheKernelVersion) {
  auto result = run({"landlock", "abi"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  // The test process and the child share one kernel, so both must report the same ABI version.
  EXPECT_EQ(result.stdout_data, std::to_string(ABIVersion()) + "\n");
}

TEST_F(LandlockCommand, ApplyConfinesTheExecutedShell) {
  // Without Landlock no restriction can be installed, so the denial below could not happen.
  if (ABIVersion() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir allowed, other;
  std::string policy = write_policy(allowed.path().string());
  const std::string script = "echo ok > " + (allowed / "f") + "; if echo no > " + (other / "f") +
                             " 2>&1; then echo other=written; else echo other=denied; fi";
  auto result = run({"landlock", "apply", "--policy", policy, "--", "sh", "-c", script});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  // Stdout must be exactly this line. The first echo's output went into the allowed file, and the
  // redirect to the other directory was refused.
  EXPECT_EQ(result.stdout_data, "other=denied\n");
  EXPECT_EQ(read_file(allowed / "f"), "ok\n");
  // The file must not exist at all, which shows that creating it was denied, not just writing to
  // it.
  EXPECT_FALSE(std::filesystem::exists(other / "f"));
  // Both log lines must appear back to back. The counts follow the policy: one rule whose
  // directory exists, and five handled rights.
  EXPECT_NE(result.stderr_data.find(
                "tessaline landlock: loaded policy \"writes-only-in-one-dir\" from " + policy +
                " (1 rules, 5 handled_access_fs bits)\n"
                "tessaline landlock: restricted thread; ABI=" +
                std::to_string(ABIVersion()) + " rules_installed=1 rules_skipped=0\n"),
            std::string::npos)
      << result.stderr_data;
}

// --exec replaces the "--" form; the quiet flag must remove every "tessaline landlock:" line from
// stderr.
TEST_F(LandlockCommand, ApplyRunsTheExecListQuietly) {
  if (ABIVersion() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir allowed, other;
  std::string policy = write_policy(allowed.path().string());
  // Missing rule paths are skipped; the exec list is split at commas.
  auto result = run({"landlock", "apply", "--quiet", "--policy", policy, "--exec",
                     "/bin/sh,-c,touch " + (other / "f") + " 2>&1 || echo denied"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  EXPECT_NE(result.stdout_data.find("denied"), std::string::npos) << result.stdout_data;
  EXPECT_EQ(result.stderr_data.find("tessaline landlock:"), std::string::npos)
      << result.stderr_data;
}

// Each case must exit 1 with its message. In the first four, the marker would appear only if
// `touch` had run, so its absence shows the error came before any exec.
TEST_F(LandlockCommand, ApplyFailuresStopBeforeTheExec) {
  TempDir scratch;
  std::string marker = scratch / "ran";
  // An empty handled_access_fs list is refused as fail-open, not taken as "restrict nothing".
  std::string broken = m_root.write("broken.json", R"({"ruleset": {"handled_access_fs": []}})");
  std::string valid = write_policy(scratch.path().string());
  // Executable by its mode, but not a program the kernel can start.
  std::string not_a_program = scratch.write("not-a-program", std::string("\x7f"
                                                                         "ELF\x01\x02",
                                                                         6));
  // owner_all sets the mode to read, write and execute for the owner only, so the exec passes the
  // permission check and fails on the file's content.
  std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The two exec cases use a valid policy and -q, so the only error left is the one from the exec
  // step.
  const std::vector<Case> cases = {
      {{"landlock", "apply", "--", "touch", marker}, "either --policy or --instance is required"},
      {{"landlock", "apply", "--policy", broken, "--", "touch", marker},
       "landlock: policy file invalid: " + broken +
           ": ruleset.handled_access_fs is empty (policy would restrict nothing — refusing "
           "fail-open)"},
      {{"landlock", "apply", "--policy", scratch / "absent.json", "--", "touch", marker},
       "landlock: policy file not found: " + (scratch / "absent.json")},
      {{"landlock", "apply", "--instance", "../x", "--", "touch", marker},
       "invalid instance name \"../x\": \"..\" is not allowed in an instance name"},
      {{"landlock", "apply", "-q", "--policy", valid, "--", "no-such-program-here"},
       "landlock exec: exec: \"no-such-program-here\": executable file not found in $PATH"},
      {{"landlock", "apply", "-q", "--policy", valid, "--", not_a_program},
       "landlock exec: exec " + not_a_program + ": exec format error"},
  };
  for (const Case& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_NE(result.stderr_data.find(c.message), std::string::npos) << c.message << "\n"
                                                                     << result.stderr_data;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.message;
  }
}

// The summary's keys come out in alphabetical order, while handled_access_fs keeps the policy's
// own order (read_file before execute). The member "Policy_Id" is still read as policy_id, and
// "<edge>" is printed without escaping.
TEST_F(LandlockCommand, VerifyPrintsTheSortedSummary) {
  std::string policy = m_root.write("p.json", R"({"Policy_Id": "web <edge>", "version": "1.2",
    "ruleset": {"handled_access_fs": ["read_file", "execute"], "handled_access_net": [],
    "rules": [{"path": "/srv", "access": ["read_file"]}, {"path": "/usr", "access": ["execute"]}]}})");
  auto result = run({"landlock", "verify", "--policy", policy});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  EXPECT_EQ(result.stdout_data,
            "{\n"
            "  \"handled_access_fs\": [\n"
            "    \"read_file\",\n"
            "    \"execute\"\n"
            "  ],\n"
            "  \"handled_access_net\": [],\n"
            "  \"kernel_abi\": " +
                std::to_string(ABIVersion()) +
                ",\n"
                "  \"policy_id\": \"web <edge>\",\n"
                "  \"rules\": 2,\n"
                "  \"source\": \"" +
                policy +
                "\",\n"
                "  \"version\": \"1.2\"\n"
                "}\n");
}

// The instance file is absent, and the host directories are hidden, so the built-in default is
// chosen. Its absent net list prints as null, unlike the [] of an explicitly empty list above. It
// handles twelve file-system rights through nine rules.
TEST_F(LandlockCommand, VerifyFallsBackToTheDefaultForAnUnknownInstance) {
  auto result = run({"landlock", "verify", "--instance", "no-such-instance", "-q"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  EXPECT_EQ(result.stdout_data,
            "{\n"
            "  \"handled_access_fs\": [\n"
            "    \"execute\",\n    \"read_file\",\n    \"read_dir\",\n    \"write_file\",\n"
            "    \"truncate\",\n    \"make_reg\",\n    \"make_dir\",\n    \"make_sock\",\n"
            "    \"make_fifo\",\n    \"remove_file\",\n    \"remove_dir\",\n    \"refer\"\n"
            "  ],\n"
            "  \"handled_access_net\": null,\n"
            "  \"kernel_abi\": " +
                std::to_string(ABIVersion()) +
                ",\n"
                "  \"policy_id\": \"tessaline-default-fallback\",\n"
                "  \"rules\": 9,\n"
                "  \"source\": \"<built-in default>\",\n"
                "  \"version\": \"1.0.0\"\n"
                "}\n");
}

}  // namespace
}  // namespace tessaline::landlock
