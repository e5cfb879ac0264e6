// Apply on the running kernel, each case in a child process so the test runner stays unconfined.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.hpp"
#include "landlock/apply.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::landlock {
namespace {

using tessaline::landlock::testing::run_in_child;
using tessaline::testing::read_file;
using tessaline::testing::TempDir;

// The running kernel, reporting an older ABI version so that Apply adapts the ruleset to it.
class OlderABI : public Syscalls {
 public:
  explicit OlderABI(int abi) : m_abi(abi) {}
  int abi_version() override { return m_abi; }
  // Every call except abi_version goes to a fresh SystemSyscalls. The real kernel therefore builds
  // the ruleset with the masks and attribute size that Apply chose for m_abi.
  util::Result<util::UniqueFd> create_ruleset(const RulesetAttr& attr, size_t size) override {
    return SystemSyscalls().create_ruleset(attr, size);
  }
  util::Result<void> add_path_beneath_rule(int ruleset_fd, uint64_t access, int parent) override {
    return SystemSyscalls().add_path_beneath_rule(ruleset_fd, access, parent);
  }
  util::Result<void> set_no_new_privs() override { return SystemSyscalls().set_no_new_privs(); }
  util::Result<void> restrict_self(int fd) override { return SystemSyscalls().restrict_self(fd); }

 private:
  int m_abi;
};

// "ok" or the errno name of creating (or truncating) `path` for writing.
std::string try_write(const std::string& path) {
  // O_TRUNC makes opening an existing file a write as well, so other_existing is refused even
  // though no file is created. The descriptor is closed whether or not the write succeeded.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // strerrorname_np gives the symbolic name, such as EACCES, which the expected reports compare
  // against.
  if (fd < 0) return strerrorname_np(errno);
  bool ok = ::write(fd, "data", 4) == 4;
  ::close(fd);
  return ok ? "ok" : "short write";
}

std::string try_truncate(const std::string& path) {
  return ::truncate(path.c_str(), 0) == 0 ? "ok" : strerrorname_np(errno);
}

std::string describe(const util::Result<ApplyResult>& result) {
  if (!result) return "error: " + result.error().message();
  // Every successful Apply in this file expects fd=-1 in the report.
  return fmt::format("degraded={} installed={} skipped={} fd={}", result->Degraded,
                     result->RulesInstalled, result->RulesSkipped, result->RulesetFD);
}

Policy write_policy(const std::vector<std::string>& allowed_dirs) {
  Policy policy;
  policy.policy_id = "writes-under-one-dir";
  policy.ruleset.handled_access_fs = {"write_file", "make_reg", "make_dir", "remove_file",
                                      "truncate"};
  for (const std::string& dir : allowed_dirs) {
    // Each allowed directory gets a rule granting all five handled rights, so those rights are
    // refused everywhere else.
    policy.ruleset.rules.push_back({"", dir, policy.ruleset.handled_access_fs});
  }
  return policy;
}

class ApplyOnKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A kernel without Landlock reports an ABI of zero or less, and the tests are skipped there.
    if (ABIVersion() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
  }
};

TEST_F(ApplyOnKernel, ConfinesWritesToTheGrantedDirectory) {
  TempDir allowed, other;
  std::string existing = other.write("existing", "before");
  // Apply runs in the forked child, so its confinement ends with that child. The lambda's return
  // value becomes the exit status, and report travels back through the pipe.
  auto child = run_in_child([&](std::string& report) {
    auto result = Apply(write_policy({allowed.path().string()}));
    report = describe(result);
    if (!result) return 1;
    report += " allowed=" + try_write(allowed / "new");
    report += " other_new=" + try_write(other / "new");
    report += " other_existing=" + try_write(existing);
    // abi=1 means the result's ABI equals the version the running kernel reports.
    report += " abi=" + std::to_string(result->ABI == ABIVersion());
    return 0;
  });
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.report,
            "degraded=false installed=1 skipped=0 fd=-1 allowed=ok other_new=EACCES "
            "other_existing=EACCES abi=1");
  EXPECT_EQ(read_file(allowed / "new"), "data");
  EXPECT_EQ(read_file(existing), "before");
  // The restriction stayed in the child.
  EXPECT_EQ(try_write(other / "parent"), "ok");
}

TEST_F(ApplyOnKernel, RuleOnMissingPathIsSkippedAndTheRestInstalled) {
  TempDir allowed, other;
  auto child = run_in_child([&](std::string& report) {
    // The missing directory comes first. Skipping it must not stop the later rule, which is why
    // installed=1 skipped=1 is expected.
    auto result = Apply(write_policy({allowed / "does-not-exist", allowed.path().string()}));
    report = describe(result);
    report += " allowed=" + try_write(allowed / "f") + " other=" + try_write(other / "f");
    return result ? 0 : 1;
  });
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.report, "degraded=false installed=1 skipped=1 fd=-1 allowed=ok other=EACCES");
}

TEST_F(ApplyOnKernel, DirectoryRightOnARegularFileFailsWithTheAddRuleError) {
  TempDir dir, other;
  std::string file = dir.write("plain", "x");
  auto child = run_in_child([&](std::string& report) {
    Policy policy;
    policy.ruleset.handled_access_fs = {"read_file", "read_dir", "write_file"};
    // read_dir is a directory right but the path is a regular file, so the kernel rejects the rule
    // with EINVAL and Apply stops before restricting the process.
    policy.ruleset.rules = {{"", file, {"read_file", "read_dir"}}};
    auto result = Apply(policy);
    report = describe(result);
    // Nothing was installed: writing anywhere still works.
    report += " other=" + try_write(other / "f");
    return 0;
  });
  EXPECT_EQ(child.exit_status, 0);
  // The error names the add_rule call and the path, then ends with the recovery pointer. other=ok
  // shows the process was left unconfined.
  EXPECT_EQ(child.report, "error: landlock: add_rule " + file +
                              ": invalid argument (see https://docs.tessaline.dev/recovery/"
                              "landlock-access-denied) other=ok");
}

TEST_F(ApplyOnKernel, AcceptsTheRulesetOfEveryOlderABI) {
  // Every ABI from 1 up to the running kernel's version is tried, each in its own child with fresh
  // directories.
  for (int abi = 1; abi <= ABIVersion(); ++abi) {
    TempDir allowed, other;
    std::string existing = other.write("existing", "0123456789");
    auto child = run_in_child([&](std::string& report) {
      OlderABI kernel(abi);
      ApplyOptions options;
      options.syscalls = &kernel;
      auto result = Apply(write_policy({allowed.path().string()}), options);
      report = describe(result);
      if (!result) return 1;
      report +=
          fmt::format(" applied={:#x} other_new={} other_truncate={}", result->AccessFSApplied,
                      try_write(other / "new"), try_truncate(existing));
      return 0;
    });
    EXPECT_EQ(child.exit_status, 0) << "ABI " << abi << ": " << child.report;
    // Truncation by path is only governed from ABI 3 on.
    EXPECT_EQ(child.report,
              fmt::format("degraded=false installed=1 skipped=0 fd=-1 applied={} other_new=EACCES "
                          "other_truncate={}",
                          abi >= 3 ? "0x41a2" : "0x1a2", abi >= 3 ? "EACCES" : "ok"))
        << "ABI " << abi;
  }
}

TEST_F(ApplyOnKernel, SetsNoNewPrivileges) {
  TempDir allowed;
  auto child = run_in_child([&](std::string& report) {
    auto result = Apply(write_policy({allowed.path().string()}));
    // Reading /proc/self/status in the child after Apply shows that process's NoNewPrivs flag.
    report = describe(result) + " status=" + read_file("/proc/self/status");
    return 0;
  });
  // Only the NoNewPrivs line is checked; the whole status text is printed if it is missing.
  EXPECT_NE(child.report.find("NoNewPrivs:\t1"), std::string::npos) << child.report;
}

}  // namespace
}  // namespace tessaline::landlock
