/*
 * Helpers shared by the ZarudUdo tests. in_child forks, runs a body and turns the child's test
 * failures into its exit status. in_private_mounts builds on it, giving the body an unshared mount
 * namespace with private propagation, so its mounts die with the child. describe_tree renders a
 * whole tree as sorted text so two trees compare with one string equality. Small file helpers
 * read, write, test and list paths.
 */
#include "zarududo_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/fs.hpp"
#include "util/hex.hpp"
#include "vorivev/overlay_mount.hpp"

namespace tessaline::vorivev::testing {

namespace fs = std::filesystem;

int in_child(const std::function<void()>& body) {
  // Flushing before fork stops stdio buffers from being copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1, which differs from any exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void in_private_mounts(const std::function<void()>& body) {
  const int status = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      ADD_FAILURE() << "unshare(CLONE_NEWNS): " << std::strerror(errno);
      return;
    }
    // Propagation is made private on every mount, recursively, so mounts in the body never reach
    // the parent's namespace. Each early return leaves a recorded failure, so the child exits 1.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ADD_FAILURE() << "making / private: " << std::strerror(errno);
      return;
    }
    body();
  });
  EXPECT_EQ(status, 0) << "the part of the test in the private mount namespace failed";
}

void mount_tmpfs(const std::string& path, const std::string& options) {
  ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()), 0)
      << "mount tmpfs on " << path << ": " << std::strerror(errno);
}

int mount_count(const std::string& path) {
  auto table = util::ReadFile("/proc/self/mounts");
  if (!table) return -1;
  const auto points = MountPoints(*table);
  // Counts exact matches, so two mounts stacked on one point give 2, and -1 means the table could
  // not be read.
  return static_cast<int>(std::count(points.begin(), points.end(), path));
}

namespace {

// Names come back from llistxattr NUL-separated in a 64 KiB buffer and are sorted, so the result
// does not depend on list order. Values are hex-encoded so binary ones compare as text:
// user.note=hello gives " user.note=" and the hex of "hello". An unreadable value shows "?", and
// no attributes or a failed listing gives "".
std::string xattrs_of(const std::string& path) {
  std::vector<char> names(65536);
  const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size <= 0) return "";
  std::vector<std::string> sorted;
  for (ssize_t pos = 0; pos < size;) {
    sorted.emplace_back(names.data() + pos);
    pos += static_cast<ssize_t>(sorted.back().size()) + 1;
  }
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& name : sorted) {
    std::vector<char> value(65536);
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out += " " + name + "=" +
           (n < 0 ? "?" : util::HexEncode(std::string_view(value.data(), static_cast<size_t>(n))));
  }
  return out;
}

}  // namespace

std::string describe_tree(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  // With an error_code, a failing walk stops and is recorded as a "walk failed" line instead of
  // throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    // lstat reports a link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) {
      lines.push_back(path + " unreadable");
      continue;
    }
    std::ostringstream line;
    line << fs::relative(it->path(), root).string() << " ";
    switch (st.st_mode & S_IFMT) {
      case S_IFDIR:
        line << "dir";
        break;
      case S_IFREG:
        line << "file";
        break;
      case S_IFLNK:
        line << "link";
        break;
      case S_IFCHR:
        line << "chr";
        break;
      case S_IFBLK:
        line << "blk";
        break;
      case S_IFIFO:
        line << "fifo";
        break;
      case S_IFSOCK:
        line << "sock";
        break;
      default:
        line << "other";
        break;
    }
    char mode[16];
    // Four octal digits keep the special bits, so a setuid file with mode 04755 shows " 4755".
    std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
    line << mode << " " << st.st_uid << ":" << st.st_gid;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      line << " " << major(st.st_rdev) << ":" << minor(st.st_rdev);
    }
    if (S_ISREG(st.st_mode)) line << " [" << read_text(path) << "]";
    if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(it->path()).string();
    line << xattrs_of(path);
    lines.push_back(line.str());
  }
  if (ec) lines.push_back("walk failed: " + ec.message());
  // Sorting makes the description independent of the iterator's order.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void write_text(const std::string& path, const std::string& content) {
  // A path without a parent part makes create_directories fail and throw.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_text(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

bool present(const std::string& path) {
  struct stat st {};
  // lstat counts a dangling symlink as present.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // directory_iterator skips "." and "..", and with an error_code an unreadable directory gives an
  // empty list.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessaline::vorivev::testing
