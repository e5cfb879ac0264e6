// Freezing and thawing through a cgroup tree laid out in a temporary directory.
#include "runtime/freezer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tessaline::runtime {
namespace {

using testing::read_file;
using testing::TempDir;

struct Cgroups {
  TempDir dir;
  bool running = true;
  FreezerOptions options() {
    FreezerOptions options;
    options.cgroupRoot = dir.path().string();
    options.isRunning = [this](const std::string&) { return running; };
    return options;
  }
  std::string control(const std::string& content) {
    return dir.write("system.slice/tessaline-myorg-app-v1.service/cgroup.freeze", content);
  }
};

TEST(Freezer, ControlFileOfTheContainersUnit) {
  EXPECT_EQ(FreezeControlPath("/sys/fs/cgroup", "myorg/app:v1"),
            "/sys/fs/cgroup/system.slice/tessaline-myorg-app-v1.service/cgroup.freeze");
}

TEST(Freezer, WritesOnlyAChange) {
  Cgroups cgroups;
  const std::string path = cgroups.control("0\n");
  auto frozen = SetFrozen("myorg/app:v1", true, cgroups.options());
  ASSERT_TRUE(frozen) << frozen.error().message();
  EXPECT_TRUE(*frozen);
  EXPECT_EQ(read_file(path), "1\n");

  // Already frozen (blanks around the digit as the kernel may leave them): nothing written, so
  // the odd spacing stays as it was.
  cgroups.control(" 1 \n");
  frozen = SetFrozen("myorg/app:v1", true, cgroups.options());
  ASSERT_TRUE(frozen);
  EXPECT_FALSE(*frozen);
  EXPECT_EQ(read_file(path), " 1 \n");

  cgroups.control("1\n");
  auto thawed = SetFrozen("myorg/app:v1", false, cgroups.options());
  ASSERT_TRUE(thawed);
  EXPECT_TRUE(*thawed);
  EXPECT_EQ(read_file(path), "0\n");
  thawed = SetFrozen("myorg/app:v1", false, cgroups.options());
  ASSERT_TRUE(thawed);
  EXPECT_FALSE(*thawed);
}

TEST(Freezer, Refusals) {
  Cgroups cgroups;
  cgroups.running = false;
  auto stopped = SetFrozen("myorg/app:v1", true, cgroups.options());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "container \"myorg/app:v1\" is not running");
  stopped = SetFrozen("myorg/app:v1", false, cgroups.options());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "container \"myorg/app:v1\" is not running (cannot thaw a stopped container)");

  // No control file: the cgroup v2 hint, and no file created.
  cgroups.running = true;
  auto missing = SetFrozen("myorg/app:v1", true, cgroups.options());
  ASSERT_FALSE(missing);
  const std::string path = FreezeControlPath(cgroups.dir.path().string(), "myorg/app:v1");
  EXPECT_EQ(missing.error().message(),
            "failed to read cgroup freeze state: open " + path +
                ": no such file or directory\nEnsure cgroup v2 is enabled and the container is "
                "running under systemd");
  EXPECT_FALSE(std::filesystem::exists(path));

  // A symbolic link in the control file's place is read through but never written through.
  const std::string target = cgroups.dir.write("elsewhere", "0\n");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto linked = SetFrozen("myorg/app:v1", true, cgroups.options());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message().rfind("failed to freeze container: open " + path, 0), 0u)
      << linked.error().message();
  EXPECT_NE(linked.error().message().find("\nEnsure you have root privileges"), std::string::npos);
  EXPECT_EQ(read_file(target), "0\n");
}

}  // namespace
}  // namespace tessaline::runtime
