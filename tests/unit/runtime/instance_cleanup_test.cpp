// The post-stop clean-up removes an instance's run-time files and nothing outside the run-time
// directory, whatever name systemd hands it.
#include "runtime/instance_cleanup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tessaline::runtime {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(InstanceCleanup, RemovesTheInstancesFilesOnly) {
  TempDir dir;
  const std::string run = dir / "run";
  dir.write("run/web/notify", "x");
  dir.write("run/web/sub/deeper", "x");
  dir.write("run/web.status", "running");
  dir.write("run/other/keep", "x");
  dir.write("run/other.status", "running");
  dir.write("outside/keep", "x");
  auto logger = logging::New("info", "json", dir / "log.json");
  ASSERT_TRUE(logger) << logger.error().message();

  CleanupInstance("web", run, *logger);
  EXPECT_FALSE(std::filesystem::exists(dir / "run/web"));
  EXPECT_FALSE(std::filesystem::exists(dir / "run/web.status"));
  EXPECT_TRUE(std::filesystem::exists(dir / "run/other/keep"));
  EXPECT_TRUE(std::filesystem::exists(dir / "run/other.status"));

  // Nothing there any more: still fine, and nothing warned.
  CleanupInstance("web", run, *logger);
  EXPECT_EQ(read_file(dir / "log.json").find("\"WARN\""), std::string::npos);

  for (const char* name : {"", ".", "..", "../outside", "other/keep"}) {
    CleanupInstance(name, run, *logger);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "run/other/keep"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep"));
  EXPECT_TRUE(std::filesystem::exists(run));
  EXPECT_NE(read_file(dir / "log.json").find("cleanup: failed to remove runtime dir"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaline::runtime
