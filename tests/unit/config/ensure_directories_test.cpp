/*
 * Tests Config::EnsureDirectories. It creates each configured directory and the trust policy
 * file's parent with mode 0755 and any missing parents, but never the policy file itself. Existing
 * directories keep their mode and contents, and an empty ZarudUdoRoot is skipped. Creation goes in
 * order and stops at the first failure, naming that directory; earlier ones stay created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "config_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::config {
namespace {

using testing::TempDir;

bool is_directory(const std::string& path) { return std::filesystem::is_directory(path); }

// Points every directory of the configuration into `dir`.
Config config_in(const TempDir& dir) {
  Config c;
  c.CASDirectory = dir / "var/blobs";
  c.ManifestStore = dir / "var/manifests";
  c.VoriVevDirectory = dir / "var/instances";
  c.CacheDirectory = dir / "cache/manifests";
  c.ZarudUdoRoot = dir / "zu/root";
  c.TrustPolicyPath = dir / "etc/tess/trust-policy.yaml";
  return c;
}

// Runs `body` with a restrictive umask, so that modes come from the code rather than the umask.
template <typename Body>
void with_umask(mode_t mask, Body body) {
  // The umask is process-wide, so it is restored afterwards; an ASSERT inside `body` returns only
  // from the lambda, so the restore still runs.
  mode_t old = ::umask(mask);
  body();
  ::umask(old);
}

TEST(EnsureDirectoriesTest, CreatesEveryDirectoryWithParentsAndMode0755) {
  TempDir dir;
  Config c = config_in(dir);
  // Under umask 077 a plain creation would get at most 0700, so the 0755 checked below, parents
  // included, can only come from the code.
  with_umask(077, [&] { ASSERT_TRUE(c.EnsureDirectories()); });
  for (const std::string& path :
       {c.CASDirectory, c.ManifestStore, c.VoriVevDirectory, c.CacheDirectory, c.ZarudUdoRoot,
        dir / "etc/tess", dir / "var", dir / "zu"}) {
    EXPECT_TRUE(is_directory(path)) << path;
    EXPECT_EQ(PermissionsOf(path), 0755u) << path;
  }
  // Only the policy file's directory is made, never the file.
  EXPECT_FALSE(std::filesystem::exists(c.TrustPolicyPath));
}

TEST(EnsureDirectoriesTest, LeavesExistingDirectoriesAlone) {
  TempDir dir;
  Config c = config_in(dir);
  std::filesystem::create_directories(c.CASDirectory);
  ::chmod(c.CASDirectory.c_str(), 0700);
  dir.write("var/blobs/keep", "x");
  ASSERT_TRUE(c.EnsureDirectories());
  EXPECT_EQ(PermissionsOf(c.CASDirectory), 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir / "var/blobs/keep"));
}

TEST(EnsureDirectoriesTest, EmptyZarudUdoRootIsSkipped) {
  TempDir dir;
  Config c = config_in(dir);
  // An empty root creates nothing, not even the "zu" parent, while the other five directories are
  // still made.
  c.ZarudUdoRoot = "";
  ASSERT_TRUE(c.EnsureDirectories());
  EXPECT_FALSE(std::filesystem::exists(dir / "zu"));
  int count = 0;
  for (const std::string& path :
       {c.CASDirectory, c.ManifestStore, c.VoriVevDirectory, c.CacheDirectory, dir / "etc/tess"}) {
    count += is_directory(path) ? 1 : 0;
  }
  EXPECT_EQ(count, 5);
}

TEST(EnsureDirectoriesTest, RelativeTrustPolicyPathNeedsOnlyTheWorkingDirectory) {
  TempDir dir;
  Config c = config_in(dir);
  c.TrustPolicyPath = "trust.yaml";
  auto cwd = std::filesystem::current_path();
  // Relative paths resolve against the working directory, so it is switched into `dir` and
  // restored before asserting, so that a failure cannot leave it changed.
  std::filesystem::current_path(dir.path());
  auto made = c.EnsureDirectories();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(made) << made.error().message();
  // A bare file name has no parent to create, and that must not be an error.
  EXPECT_FALSE(std::filesystem::exists(dir / "trust.yaml"));

  // A relative path with directories gets them made under the working directory.
  c.TrustPolicyPath = "sub/dir/trust.yaml";
  std::filesystem::current_path(dir.path());
  made = c.EnsureDirectories();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(is_directory(dir / "sub/dir"));
}

TEST(EnsureDirectoriesTest, StopsAtTheFirstFailureNamingTheDirectory) {
  TempDir dir;
  Config c = config_in(dir);
  std::string blocker = dir.write("blocker", "a file");
  // A regular file in the path makes creating the manifest store fail.
  c.ManifestStore = blocker + "/manifests";
  auto made = c.EnsureDirectories();
  ASSERT_FALSE(made);
  // rfind with position 0 returning 0 is a starts-with check.
  EXPECT_EQ(made.error().message().rfind("failed to create directory " + c.ManifestStore + ": ", 0),
            0u)
      << made.error().message();
  // The CAS directory comes before the manifest store and the instance directory after it, so one
  // is made and the other is never reached.
  EXPECT_TRUE(is_directory(c.CASDirectory));                  // created before the failure
  EXPECT_FALSE(std::filesystem::exists(c.VoriVevDirectory));  // never reached
}

}  // namespace
}  // namespace tessaline::config
