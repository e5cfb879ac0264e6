/*
 * Tests RemoveTreeAt, which removes a named entry below a directory descriptor. The fixture keeps
 * an "outside" directory beside each tree, so every test can check that symlinks, hard links and
 * bind mounts inside the tree never carry the removal out of it. The cases cover a mixed tree with
 * unlistable and read-only directories, a symlink at the top, a tree deeper than one path can name
 * under a low descriptor limit, and mounts inside the tree. The mount case runs in a forked child
 * with a private mount namespace.
 */
#include "vorivev/remove_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::vorivev {
namespace {

using namespace tessaline::vorivev::testing;
using tessaline::testing::TempDir;

// Each test gets a fresh temporary directory, a path-only descriptor on it to pass to
// RemoveTreeAt, and an outside directory holding a file and a subdirectory.
class RemoveTreeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members initialise in declaration order, so tmp must stay declared above dir and outside,
  // which both read its path.
  util::UniqueFd dir{::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  std::string outside = tmp / "outside";

  void SetUp() override {
    tmp.write("outside/file", "keep");
    tmp.write("outside/sub/inner", "keep too");
  }
};

TEST_F(RemoveTreeTest, RemovesEverythingAndFollowsNothing) {
  tmp.write("tree/a/b/c/file", "x");
  tmp.write("tree/top", "y");
  ASSERT_TRUE(util::MakeDirs(tmp / "tree/empty/nested", 0755));
  ASSERT_TRUE(util::MakeDirs(tmp / "tree/locked/inside", 0755));
  tmp.write("tree/locked/inside/f", "z");
  // The test still expects success with a directory that cannot be listed under one that cannot be
  // written into.
  ASSERT_EQ(::chmod((tmp / "tree/locked/inside").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tmp / "tree/locked").c_str(), 0555), 0);
  // Absolute and relative links to the outside directory: a removal that followed either would
  // empty it.
  ASSERT_EQ(::symlink(outside.c_str(), (tmp / "tree/abs-dir").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (tmp / "tree/rel-dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/file").c_str(), (tmp / "tree/a/abs-file").c_str()), 0);
  // A hard link shares the outside file's inode, so removing it may only drop the link count.
  ASSERT_EQ(::link((outside + "/file").c_str(), (tmp / "tree/a/hard").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "tree/fifo").c_str(), 0600), 0);
  // If the file had one name, the hard link raised it to 2, and the expected count after removal
  // is "1".
  const std::string before_nlink_restored = [&] {
    // The hard link raised the outside file's link count; its removal must bring it back.
    return std::to_string(lstat_of(outside + "/file").st_nlink - 1);
  }();

  ASSERT_TRUE(RemoveTreeAt(dir.get(), "tree", tmp / "tree"));
  EXPECT_FALSE(exists(tmp / "tree"));
  EXPECT_EQ(std::to_string(lstat_of(outside + "/file").st_nlink), before_nlink_restored);
  EXPECT_EQ(tessaline::testing::read_file(outside + "/file"), "keep");
  EXPECT_TRUE(exists(outside + "/sub/inner"));
}

// Only the symlink named at the top goes; its target directory must keep the same fingerprint.
TEST_F(RemoveTreeTest, ALinkAtTheTopIsRemovedItself) {
  const std::string before = tree_fingerprint(outside);
  ASSERT_EQ(::symlink(outside.c_str(), (tmp / "link").c_str()), 0);
  ASSERT_TRUE(RemoveTreeAt(dir.get(), "link", tmp / "link"));
  EXPECT_FALSE(exists(tmp / "link"));
  EXPECT_EQ(tree_fingerprint(outside), before);
  // Already gone is fine.
  EXPECT_TRUE(RemoveTreeAt(dir.get(), "link", tmp / "link"));
}

// 2100 levels of "d/" make a path of more than 4200 bytes, beyond the usual 4096-byte PATH_MAX.
TEST_F(RemoveTreeTest, DeepTreesNeedFewDescriptors) {
  // Deeper than any path the kernel takes in one piece, with a descriptor limit far below the
  // depth.
  constexpr int k_depth = 2100;
  ASSERT_TRUE(util::MakeDirs(tmp / "deep", 0755));
  {
    util::UniqueFd current(::open((tmp / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < k_depth; ++i) {
      ASSERT_EQ(::mkdirat(current.get(), "d", 0755), 0);
      util::UniqueFd next(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(next);
      // Puts a file at levels 0, 100, ... 2000, which is 21 files, so removal also meets
      // non-directories deep down.
      if (i % 100 == 0) {
        // f only creates the file and closes it at the end of this scope.
        util::UniqueFd f(::openat(next.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      }
      // Moving next into current closes the previous level, so building holds at most two
      // descriptors.
      current = std::move(next);
    }
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto removed = RemoveTreeAt(dir.get(), "deep", tmp / "deep");
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(exists(tmp / "deep"));
}

TEST_F(RemoveTreeTest, MountsInsideAreLeftAndReported) {
  // In a child with a private mount namespace: a tmpfs and a bind mount of the outside
  // directory inside the tree. Neither mount's content may be touched.
  tmp.write("tree/keep/plain", "p");
  ASSERT_TRUE(util::MakeDirs(tmp / "tree/tmpfs", 0755));
  ASSERT_TRUE(util::MakeDirs(tmp / "tree/bind", 0755));
  const std::string before = tree_fingerprint(outside);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 10 marks a failed namespace or mount setup; after setup, each broken expectation sets its
    // own bit below, so 0 means all held.
    int code = 10;
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("t", (tmp / "tree/tmpfs").c_str(), "tmpfs", 0, nullptr) == 0 &&
        ::mount(outside.c_str(), (tmp / "tree/bind").c_str(), nullptr, MS_BIND, nullptr) == 0) {
      (void)util::WriteFileExact(tmp / "tree/tmpfs/inside", "in the mount", 0644);
      // Removal must stop at both mount points and report EBUSY, while still removing the plain
      // parts of the tree such as keep.
      auto removed = RemoveTreeAt(dir.get(), "tree", tmp / "tree");
      code = 0;
      const std::string message = removed ? "" : removed.error().message();
      if (message.find(": device or resource busy") == std::string::npos) code |= 1;
      if (!exists(tmp / "tree/tmpfs/inside")) code |= 2;
      if (exists(tmp / "tree/keep")) code |= 4;
      if (!exists(tmp / "tree/bind/file")) code |= 8;
      ::umount(tmp.path().c_str());
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tree_fingerprint(outside), before);
}

}  // namespace
}  // namespace tessaline::vorivev
