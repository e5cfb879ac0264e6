/*
 * Tests Volume::ValidateSource against real filesystem objects created in a temporary directory.
 * The SourceTree fixture builds a directory, a file, a FIFO, a bound Unix socket and symbolic
 * links to several places. The tests then check which kinds of source pass, that a link is judged
 * by where it resolves, and the exact refusal messages. The last test covers CreateSource, which
 * makes a missing directory chain and leaves existing sources untouched.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mount/volume.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::mount {
namespace {

using tessaline::testing::TempDir;

// dir/, file, sock, fifo and symbolic links to each kind of place.
class SourceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
    tmp.write("file", "x");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // A Unix socket file appears only once bound; the descriptor stays open until TearDown.
    bind_socket(tmp / "sock");
    link("/dev/null", "to_dev_null");
    link("/proc", "to_proc");
    link(tmp / "dir", "to_dir");
    // A relative target resolves against the link's own directory, tmp.
    link("dir", "to_dir_relative");
    link(tmp / "fifo", "to_fifo");
    // Nothing is ever made at the target, so this link dangles.
    link(tmp / "nowhere", "dangling");
  }
  void TearDown() override {
    if (m_socket >= 0) ::close(m_socket);
  }

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (tmp / name).c_str()), 0) << name;
  }
  void bind_socket(const std::string& path) {
    m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(m_socket, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array, so the path must leave room for the terminating NUL that the
    // size() + 1 copy includes.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Only the source is under test, so the target is fixed; create sets CreateSource.
  Volume source(const std::string& relative, bool create = false) const {
    Volume v;
    v.Source = tmp / relative;
    v.Target = "/data";
    v.CreateSource = create;
    return v;
  }

  TempDir tmp;
  // Stays -1 unless bind_socket opens a socket, so TearDown closes only a real descriptor.
  int m_socket = -1;
};

TEST_F(SourceTree, DirectoriesFilesSocketsAndLinksToThemPass) {
  // A trailing slash and a leading "./" on the directory name pass as well.
  for (const char* name : {"dir", "file", "sock", "to_dir", "to_dir_relative", "dir/", "./dir"}) {
    auto valid = source(name).ValidateSource();
    EXPECT_TRUE(valid) << name << ": " << valid.error().message();
  }
}

// Messages carry the full path under tmp, so t is spliced in; the dangling and file/x cases also
// embed the failing call and its system error text.
TEST_F(SourceTree, RefusedSources) {
  const std::string t = tmp.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing",
       "source path does not exist: \"" + t + "/missing\" (use create_source to auto-create)"},
      {"fifo", "source path \"" + t + "/fifo\" is not a regular file, directory, or socket"},
      // The type of what a link leads to counts, not the link's own.
      {"to_fifo", "source path \"" + t + "/to_fifo\" is not a regular file, directory, or socket"},
      {"to_dev_null",
       "source symlink \"" + t + "/to_dev_null\" resolves to blocked path \"/dev/null\""},
      // A link in a parent directory leads there just as well.
      {"to_proc/sys",
       "source symlink \"" + t + "/to_proc/sys\" resolves to blocked path \"/proc/sys\""},
      {"dangling", "cannot resolve symlink \"" + t + "/dangling\": realpath " + t +
                       "/dangling: no such file or directory"},
      {"file/x",
       "cannot stat source path \"" + t + "/file/x\": lstat " + t + "/file/x: not a directory"},
  };
  for (const auto& [name, message] : cases) {
    auto valid = source(name).ValidateSource();
    ASSERT_FALSE(valid) << name;
    EXPECT_EQ(valid.error().message(), message);
  }
}

TEST_F(SourceTree, CreateMakesTheMissingDirectoryWithItsParentsAtMode0755) {
  // With umask 077, plain creation would give 0700 directories, so expecting 0755 shows the mode
  // is set explicitly. The old umask is restored before any assertion can return early.
  const mode_t old_umask = ::umask(077);
  auto made = source("new/a/b", true).ValidateSource();
  ::umask(old_umask);
  ASSERT_TRUE(made) << made.error().message();
  for (const char* dir : {"new", "new/a", "new/a/b"}) {
    struct stat info {};
    ASSERT_EQ(::stat((tmp / dir).c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u) << dir;
  }
  // An existing source is left as it is.
  ASSERT_TRUE(source("dir", true).ValidateSource());
  struct stat info {};
  ASSERT_EQ(::stat((tmp / "dir").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A regular file as parent makes directory creation fail; only the prefix is fixed because the
  // system error text follows it.
  auto blocked = source("file/sub", true).ValidateSource();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("failed to create source directory \"" +
                                                    (tmp / "file/sub") + "\": "))
      << blocked.error().message();
}

}  // namespace
}  // namespace tessaline::mount
