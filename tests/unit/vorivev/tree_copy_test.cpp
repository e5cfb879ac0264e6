// The tree copy behind seeding, snapshots and restores: an overlay's upper layer comes back with
// its whiteouts, opaque directories, owners, modes and extended attributes, special files are
// made rather than read, and depth costs neither descriptors nor stack.
#include "vorivev/tree_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"
#include "zarududo_fixture.hpp"

namespace tessaline::vorivev {
namespace {

using tessaline::testing::TempDir;
using testing::describe_tree;
using testing::present;
using testing::read_text;
using testing::write_text;

void set_xattr(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << name << " on " << path << ": " << std::strerror(errno);
}

// What an overlay leaves in its upper layer, and a few things any tree may hold.
void make_upper_layer(const std::string& src) {
  write_text(src + "/kept.txt", "kept");
  ASSERT_EQ(::mknod((src + "/deleted.txt").c_str(), S_IFCHR | 0, makedev(0, 0)), 0);
  ASSERT_EQ(::mkdir((src + "/replaced").c_str(), 0750), 0);
  set_xattr(src + "/replaced", "trusted.overlay.opaque", "y");
  write_text(src + "/replaced/new.txt", "new");
  set_xattr(src + "/kept.txt", "trusted.overlay.origin", std::string("\x00\xfb\x21", 3));
  set_xattr(src + "/kept.txt", "user.note", "hello");
  write_text(src + "/setuid-tool", "#!/bin/sh\n");
  ASSERT_EQ(::chown((src + "/setuid-tool").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod((src + "/setuid-tool").c_str(), 04755), 0);
  ASSERT_EQ(::symlink("../elsewhere", (src + "/link").c_str()), 0);
  ASSERT_EQ(::lchown((src + "/link").c_str(), 42, 43), 0);
  set_xattr(src + "/link", "trusted.overlay.origin", "L");
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0640), 0);
  ASSERT_EQ(::mknod((src + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::mkdir((src + "/sticky").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((src + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chown(src.c_str(), 7, 8), 0);
  ASSERT_EQ(::chmod(src.c_str(), 0711), 0);
}

TEST(TreeCopy, KeepsWhatAnOverlayUpperLayerHolds) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "parents/made/dst";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  make_upper_layer(src);

  // The FIFO is never opened: reading it would wait here for a writer that never comes.
  auto copied = CopyTree(src, dst);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(describe_tree(dst), describe_tree(src));
  // describe_tree covers every entry below the roots; the roots themselves too:
  struct stat st {};
  ASSERT_EQ(::lstat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_EQ(st.st_uid, 7u);
  ASSERT_EQ(::lstat((dir / "parents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Spot checks of what the mend is about, in case describe_tree misses a kind of entry.
  ASSERT_EQ(::lstat((dst + "/deleted.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0));
  char value[8] = {};
  EXPECT_EQ(::getxattr((dst + "/replaced").c_str(), "trusted.overlay.opaque", value, sizeof value),
            1);
  EXPECT_EQ(value[0], 'y');
  ASSERT_EQ(::lstat((dst + "/setuid-tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST(TreeCopy, IntoAnExistingEmptyDirectoryAndNeverOverAnything) {
  TempDir dir;
  const std::string src = dir / "src";
  write_text(src + "/a/b.txt", "b");
  const std::string dst = dir / "dst";
  ASSERT_EQ(::mkdir(dst.c_str(), 0700), 0);
  auto copied = CopyTree(src, dst);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(read_text(dst + "/a/b.txt"), "b");

  // Below the destination everything must be new: a second copy over the first fails rather
  // than mixing two trees.
  auto again = CopyTree(src, dst);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "mkdir " + dst + "/a: file exists");
}

TEST(TreeCopy, RefusesToCopyIntoItself) {
  TempDir dir;
  write_text(dir / "src/file", "x");
  auto inside = CopyTree(dir / "src", dir / "src/sub/dst");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), "copy " + (dir / "src") + ": the destination " +
                                          (dir / "src/sub/dst") + " lies inside the source");
  auto same = CopyTree(dir / "src", dir / "src");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(),
            "copy " + (dir / "src") + ": the destination " + (dir / "src") + " is the source");
}

TEST(TreeCopy, MissingSourceFails) {
  TempDir dir;
  auto copied = CopyTree(dir / "absent", dir / "dst");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "open " + (dir / "absent") + ": no such file or directory");
}

TEST(TreeCopy, DepthCostsNoDescriptors) {
  // Far deeper than the descriptor limit below allows levels to be held open, and longer than
  // PATH_MAX as one path.
  constexpr int k_depth = 1400;
  TempDir dir;
  const std::string src = dir / "src";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  {
    util::UniqueFd level(::open(src.c_str(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < k_depth; ++i) {
      ASSERT_EQ(::mkdirat(level.get(), "dd", 0755), 0);
      level.reset(::openat(level.get(), "dd", O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(level.valid());
    }
    util::UniqueFd file(::openat(level.get(), "bottom", O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), "deep", 4), 4);
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto copied = CopyTree(src, dir / "dst");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(copied) << copied.error().message().substr(0, 300);

  util::UniqueFd level(::open((dir / "dst").c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = 0; i < k_depth && level.valid(); ++i) {
    level.reset(::openat(level.get(), "dd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  }
  ASSERT_TRUE(level.valid());
  char content[8] = {};
  util::UniqueFd bottom(::openat(level.get(), "bottom", O_RDONLY));
  ASSERT_TRUE(bottom.valid());
  EXPECT_EQ(::read(bottom.get(), content, sizeof content), 4);
  EXPECT_STREQ(content, "deep");
}

TEST(CopyFile, GivesExactlyTheModeAndRefusesWhatIsNotAFile) {
  TempDir dir;
  const std::string src = dir.write("src", "content");
  const std::string dst = dir.write("dst", "older and longer content");
  const mode_t saved = ::umask(077);
  auto copied = copyFile(src, dst, 0644);
  ::umask(saved);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(read_text(dst), "content");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto fifo = copyFile(dir / "fifo", dir / "out", 0644);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "copy " + (dir / "fifo") + ": not a regular file");
  EXPECT_FALSE(present(dir / "out"));
}

}  // namespace
}  // namespace tessaline::vorivev
