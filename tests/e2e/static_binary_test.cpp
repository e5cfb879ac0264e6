// The statically linked program in a root that holds nothing but a static busybox, as it is bound
// into every container: it starts there, and as a container's first process its `landlock apply`
// lets the container's command read what the policy grants and nothing else. The program is the
// Release static build that scripts/test.sh names in TESSALINE_STATIC_BINARY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_busybox = "/bin/busybox";
constexpr const char* k_nspawn = "/usr/bin/systemd-nspawn";

constexpr const char* k_policy = R"({
  "policy_id": "e2e-static",
  "version": "1.0.0",
  "ruleset": {
    "handled_access_fs": ["execute", "read_file", "read_dir"],
    "rules": [
      {"path": "/bin", "access": ["execute", "read_file", "read_dir"]},
      {"path": "/data/allowed", "access": ["read_file", "read_dir"]}
    ]
  }
})";

class StaticBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("TESSALINE_STATIC_BINARY");
    if (binary == nullptr || *binary == '\0') {
      GTEST_SKIP() << "TESSALINE_STATIC_BINARY names no statically linked build of the program "
                      "(scripts/test.sh builds one)";
    }
    m_binary = binary;
    ASSERT_TRUE(fs::is_regular_file(m_binary)) << m_binary;
    ASSERT_TRUE(fs::is_regular_file(k_busybox)) << "busybox-static is not installed";

    // A bare root: busybox and its cat, the /usr that systemd-nspawn looks for, two files.
    m_root = m_dir.path() / "root";
    fs::create_directories(m_root / "bin");
    fs::create_directories(m_root / "usr");
    fs::create_directories(m_root / ".tess");
    fs::copy_file(k_busybox, m_root / "bin/busybox");
    fs::create_symlink("busybox", m_root / "bin/cat");
    m_dir.write("root/data/allowed/note", "granted by the policy\n");
    m_dir.write("root/data/denied/secret", "kept from the container\n");
    m_policy = m_dir.write("policy.json", k_policy);
  }

  // systemd-nspawn on the bare root with the program and the policy bound in, running `command`,
  // inside a private mount namespace whose /run/systemd is its own. systemd-nspawn's own system
  // call filter refuses the Landlock calls unless they are allowed by name; without that the
  // wrapper finds no Landlock (ABI 0) and runs the command unconfined.
  BinaryResult nspawn(std::vector<std::string> command) {
    std::vector<std::string> args = {
        "--register=no",
        "--keep-unit",
        "--quiet",
        "--console=pipe",
        "--system-call-filter=landlock_create_ruleset landlock_add_rule landlock_restrict_self",
        "-D",
        m_root.string(),
        "--bind-ro=" + m_binary + ":/.tess/tessaline",
        "--bind-ro=" + m_policy + ":/.tess/policy.json",
        "--"};
    args.insert(args.end(), command.begin(), command.end());
    PrivateMounts mounts{.before = "mount -t tmpfs tmpfs /run/systemd"};
    return RunBinaryInPrivateMounts(k_nspawn, BinaryRun{.args = std::move(args)}, mounts);
  }

  std::string m_binary;
  TempDir m_dir;
  fs::path m_root;
  std::string m_policy;
};

TEST_F(StaticBinaryTest, StartsInARootWithoutLibraries) {
  fs::copy_file(m_binary, m_root / ".tess/tessaline");
  BinaryResult run =
      RunBinary("/usr/sbin/chroot", {.args = {m_root.string(), "/.tess/tessaline", "version"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Tessaline ")) << run.out;
}

TEST_F(StaticBinaryTest, LandlockWrapperConfinesTheContainersCommand) {
  const std::vector<std::string> wrapper = {"/.tess/tessaline",   "landlock", "apply", "--policy",
                                            "/.tess/policy.json", "--quiet",  "--"};
  auto wrapped = [&](const std::string& file) {
    std::vector<std::string> command = wrapper;
    command.push_back("/bin/cat");
    command.push_back(file);
    return command;
  };

  BinaryResult allowed = nspawn(wrapped("/data/allowed/note"));
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "granted by the policy\n");

  BinaryResult denied = nspawn(wrapped("/data/denied/secret"));
  EXPECT_EQ(denied.exit_code, 1) << denied.err;
  EXPECT_EQ(denied.out, "");
  EXPECT_NE(denied.err.find("can't open '/data/denied/secret': Permission denied"),
            std::string::npos)
      << denied.err;

  // Without the wrapper the same command reads the file: the refusal above is Landlock's.
  BinaryResult bare = nspawn({"/bin/cat", "/data/denied/secret"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(bare.out, "kept from the container\n");
}

}  // namespace
}  // namespace tessaline::testing
