/*
 * Tests RunStartup, which loads the configuration, creates the configured directories and then
 * loads the trust policy, stopping at the first failure so later steps leave no trace. A log
 * output that cannot be opened does not fail start-up. Every test points all paths into a
 * temporary directory through config_in and starts with only the configuration path set.
 */
#include "cli/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tessaline::cli {
namespace {

namespace fs = std::filesystem;

// A configuration whose every directory lies inside `dir`, plus `extra` YAML lines.
std::string config_in(const testing::TempDir& dir, const std::string& extra = "") {
  // The trust policy path sits under etc/, which each test fills or leaves empty; `extra` comes
  // after the base keys.
  return "cas_directory: " + dir / "state/blobs" + "\n" +          //
         "manifest_store: " + dir / "state/manifests" + "\n" +     //
         "vorivev_directory: " + dir / "state/instances" + "\n" +  //
         "cache_directory: " + dir / "cache/manifests" + "\n" +    //
         "zarududo_root: " + dir / "zarududo" + "\n" +             //
         "trust_policy_path: " + dir / "etc/trust-policy.yaml" + "\n" + extra;
}

util::Result<std::unique_ptr<ProcessState>> start(const std::string& config_path) {
  GlobalOptions globals;
  globals.config_path = config_path;
  return RunStartup(globals);
}

TEST(Startup, LoadsConfigurationCreatesDirectoriesAndLoadsTrustPolicy) {
  testing::TempDir dir;
  dir.write("etc/trust-policy.yaml", "version: \"2\"\n");
  const std::string config = dir.write("config.yaml", config_in(dir));
  auto state = start(config);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ((*state)->config.CASDirectory, dir / "state/blobs");
  // The quoted "2" is read as the version string.
  EXPECT_EQ((*state)->trust_policy.Version, "2");
  for (const char* created :
       {"state/blobs", "state/manifests", "state/instances", "cache/manifests", "zarududo"}) {
    EXPECT_TRUE(fs::is_directory(dir / created)) << created;
  }
}

TEST(Startup, MalformedConfigurationStopsBeforeAnythingIsCreated) {
  testing::TempDir dir;
  // The unclosed flow sequence makes the YAML parse fail.
  const std::string config = dir.write("config.yaml", config_in(dir, "logging: [unclosed\n"));
  auto state = start(config);
  ASSERT_FALSE(state);
  EXPECT_TRUE(
      state.error().message().starts_with("failed to load config: failed to parse config: "))
      << state.error().message();
  // Nothing under state/ exists, so parsing failed before any directory was made.
  EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(Startup, LogOutputThatCannotBeOpenedDoesNotFail) {
  testing::TempDir dir;
  const std::string config = dir.write(
      "config.yaml",
      config_in(dir, "logging:\n  output_path: " + dir / "missing-dir/sub/tessaline.log" + "\n"));
  auto state = start(config);
  ASSERT_TRUE(state) << state.error().message();
  (*state)->logger.Error("goes nowhere");
  // The logger does not create missing parent directories of its output path.
  EXPECT_FALSE(fs::exists(dir / "missing-dir"));
}

TEST(Startup, DirectoryFailureComesBeforeTheTrustPolicy) {
  testing::TempDir dir;
  // A file named "state" makes creating state/blobs fail. The trust policy is malformed too, so
  // the error naming directories shows which step runs first.
  dir.write("state", "a file where a directory should be");
  dir.write("etc/trust-policy.yaml", "verification: [unclosed\n");
  const std::string config = dir.write("config.yaml", config_in(dir));
  auto state = start(config);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message().starts_with("failed to create directories: "))
      << state.error().message();
}

TEST(Startup, UnreadableTrustPolicyFailsStartUp) {
  testing::TempDir dir;
  // A directory in place of the file: unreadable even for root.
  fs::create_directories(dir.path() / "etc/trust-policy.yaml");
  const std::string config = dir.write("config.yaml", config_in(dir));
  auto state = start(config);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message().starts_with("failed to load trust policy: "))
      << state.error().message();
  // The directories exist although start-up failed, so they are made before the policy is read.
  EXPECT_TRUE(fs::is_directory(dir / "state/blobs")) << "directories come first";
}

}  // namespace
}  // namespace tessaline::cli
