/*
 * Lists a source tree depth-first from an open root descriptor. Each child is reached through
 * fstatat and openat relative to its parent's descriptor, so paths are never resolved again from
 * the root and symbolic links are not followed. Walker holds the options and the output vector.
 * Its walk reads one directory's sorted names, checks and records each entry, and descends into a
 * subdirectory before moving to the next name. WalkTree opens the root, runs the walk and sorts
 * the whole listing by path; the first error ends the walk.
 */
#include "pack/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "manifest/control_chars.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace tessaline::pack {
namespace {

// The root's entries have an empty prefix, so the root is shown as ".".
std::string display(const std::string& path) { return util::Quote(path.empty() ? "." : path); }

util::Result<void> check_name(const std::string& path) {
  if (!util::IsValidUTF8(path)) {
    return util::Failf("unsupported file name {}: not valid UTF-8", display(path));
  }
  if (manifest::ContainsControlChars(path)) {
    return util::Failf("unsupported file name {}: contains control characters", display(path));
  }
  return {};
}

util::Result<std::string> read_link(int dir_fd, const std::string& name, const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), text.data(), text.size());
    if (n < 0) {
      return util::Fail(util::Wrap(util::SysError("readlink", path, errno),
                                   "failed to read symbolic link " + display(path)));
    }
    // readlinkat does not add a terminating NUL and stops at the buffer size, so a result that
    // fills the buffer may be cut short. The buffer then doubles (256, 512, ...) and is read
    // again; only a shorter result is known to be whole.
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The names in the directory open at `dir_fd`, sorted; the descriptor stays open.
util::Result<std::vector<std::string>> list_names(int dir_fd, const std::string& path) {
  auto fail = [&](int err) {
    return util::Fail(util::Wrap(util::SysError("readdir", path.empty() ? "." : path, err),
                                 "failed to read directory " + display(path)));
  };
  // fdopendir takes over the descriptor it is given, and closedir closes it, so it gets a
  // duplicate and dir_fd stays open for the caller's fstatat and openat.
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    int err = errno;
    ::close(copy);
    return fail(err);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(err);
  // Sorting makes the order independent of how readdir returns the names.
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  Walker(const WalkOptions& options, std::vector<TreeEntry>& out)
      : m_options(options), m_out(out) {}

  util::Result<void> walk(int dir_fd, const std::string& prefix) {
    TRY_ASSIGN(const std::vector<std::string> names, list_names(dir_fd, prefix));
    for (const std::string& name : names) {
      TreeEntry entry;
      // With prefix "usr" and name "bin" this gives "usr/bin".
      entry.path = prefix.empty() ? name : prefix + "/" + name;
      TRY(check_name(entry.path));
      if (::fstatat(dir_fd, name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
        return util::Fail(util::Wrap(util::SysError("lstat", entry.path, errno),
                                     "failed to examine " + display(entry.path)));
      }
      const mode_t type = entry.status.st_mode & S_IFMT;
      if (type == S_IFLNK) {
        TRY_ASSIGN(entry.link_target, read_link(dir_fd, name, entry.path));
        if (!util::IsValidUTF8(entry.link_target)) {
          return util::Failf("unsupported symbolic link {}: its target is not valid UTF-8",
                             display(entry.path));
        }
      } else if (type == S_IFSOCK || type == S_IFIFO) {
        return util::Failf("unsupported file type at {}: {}", display(entry.path),
                           type == S_IFSOCK ? "socket" : "named pipe");
      }
      const bool is_dir = type == S_IFDIR;
      const std::string path = entry.path;
      // This check runs before the entry is recorded or entered, so nothing inside the output
      // directory is listed.
      if (is_dir && m_options.excluded_inode != 0 &&
          entry.status.st_dev == m_options.excluded_device &&
          entry.status.st_ino == m_options.excluded_inode) {
        return util::Failf("the output directory lies inside the source tree at {}", display(path));
      }
      m_out.push_back(std::move(entry));
      if (is_dir) {
        // O_NOFOLLOW makes the open fail if the name became a symbolic link after fstatat, rather
        // than following it.
        util::UniqueFd child(
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
          return util::Fail(util::Wrap(util::SysError("open", path, errno),
                                       "failed to read directory " + display(path)));
        }
        TRY(walk(child.get(), path));
      }
    }
    return {};
  }

 private:
  const WalkOptions& m_options;
  std::vector<TreeEntry>& m_out;
};

}  // namespace

util::Result<TreeListing> WalkTree(const std::string& root, const WalkOptions& options) {
  TreeListing listing;
  listing.root = util::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.root) {
    return util::Fail(
        util::Wrap(util::SysError("open", root, errno), "failed to open source directory"));
  }
  struct stat status {};
  if (::fstat(listing.root.get(), &status) == 0 && options.excluded_inode != 0 &&
      status.st_dev == options.excluded_device && status.st_ino == options.excluded_inode) {
    return util::Failf("the output directory is the source directory");
  }
  Walker walker(options, listing.entries);
  TRY(walker.walk(listing.root.get(), ""));
  // Walk order is not byte order of full paths. Walking gives "a", "a/b", "a-c", but '-' sorts
  // before '/', so the result must be "a", "a-c", "a/b".
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return listing;
}

}  // namespace tessaline::pack
