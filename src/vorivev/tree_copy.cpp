/*
 * Copies a directory tree without recursion. TreeCopier holds one open source directory, one open
 * destination directory and a stack of Level records, and run_at loops over the current level's
 * sorted entries. A subdirectory is entered by openat and left through "..", and each step is
 * checked against the device and inode remembered on the stack. Other entries go to copy_entry.
 * finish_directory sets a directory's owner, mode and extended attributes once its entries run
 * out. copy_bytes moves file contents, also for copyFile, and copy_xattrs moves attributes.
 */
#include "vorivev/tree_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/fs.hpp"
#include "util/unique_fd.hpp"
#include "vorivev/lexical_path.hpp"

namespace tessaline::vorivev {

namespace {

using util::UniqueFd;

// Room for many records per getdents64 call; sorted_names calls again until the kernel returns 0,
// so a larger directory only costs more calls.
constexpr size_t k_dirent_buffer = 64 * 1024;
// Upper bound of one copy_file_range request and the size of the read/write fallback buffer, so
// each step moves at most 1 MiB.
constexpr size_t k_copy_chunk = 1 << 20;
// O_NOFOLLOW makes opening a symbolic link fail instead of following it, and O_DIRECTORY refuses
// anything but a directory, so a link swapped in for a directory cannot lead the walk elsewhere.
constexpr int k_open_dir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A path for messages, made only when one is needed: in a deep tree, making it for every entry
// would cost time in the square of the depth.
using Display = std::function<std::string()>;

// Reads errno when called, so callers invoke it right after the failing call, before anything else
// can overwrite errno.
util::Error sys(std::string_view op, const std::string& path) {
  return util::SysError(op, path, errno);
}
// The Display is evaluated only here, on failure, so the success path never builds a path string.
util::Error sys(std::string_view op, const Display& path) {
  return util::SysError(op, path(), errno);
}

// Where extended attributes are read or written: an open descriptor, or, for what cannot be
// opened (symbolic links, devices, FIFOs, sockets), the entry `name` of the directory `dir_fd`
// reached through /proc/self/fd, whose last piece the l*xattr calls never follow.
struct XattrPlace {
  // A descriptor of 0 or more selects the f*xattr calls; -1 selects the l*xattr calls on `path`.
  int fd = -1;
  std::string path;

  static XattrPlace Of(int fd) { return XattrPlace{fd, {}}; }
  static XattrPlace At(int dir_fd, const std::string& name) {
    // For example, dir_fd 7 and name "dev" give "/proc/self/fd/7/dev".
    return XattrPlace{-1, "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name};
  }
  ssize_t list(char* buffer, size_t size) const {
    return fd >= 0 ? ::flistxattr(fd, buffer, size) : ::llistxattr(path.c_str(), buffer, size);
  }
  ssize_t get(const char* name, void* buffer, size_t size) const {
    return fd >= 0 ? ::fgetxattr(fd, name, buffer, size)
                   : ::lgetxattr(path.c_str(), name, buffer, size);
  }
  int set(const char* name, const void* value, size_t size) const {
    return fd >= 0 ? ::fsetxattr(fd, name, value, size, 0)
                   : ::lsetxattr(path.c_str(), name, value, size, 0);
  }
};

// Asks for the list size with a null buffer, then fills a buffer of that size. If the list grew
// between the two calls, ERANGE sends it back to ask again. An empty list and an unsupported file
// system both give no names.
util::Result<std::vector<std::string>> xattr_names(const XattrPlace& place,
                                                   const Display& display) {
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size = place.list(nullptr, 0);
    if (size < 0) {
      // A file system without extended attributes has none to keep.
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return util::Fail(sys("listxattr", display));
    }
    if (size == 0) return std::vector<std::string>{};
    buffer.resize(static_cast<size_t>(size));
    const ssize_t got = place.list(buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew in between
      return util::Fail(sys("listxattr", display));
    }
    std::vector<std::string> names;
    // The list is a run of NUL-terminated names. "user.a\0user.b\0" yields "user.a", then pos 7,
    // then "user.b", then pos 14, which ends the loop; empty pieces are dropped.
    for (size_t pos = 0; pos < static_cast<size_t>(got);) {
      std::string name(buffer.data() + pos);
      pos += name.size() + 1;
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }
}

// For each listed name, reads the value size, then the value, retrying while the value grows
// (ERANGE), and writes it with the same name. The value buffer is reused across names. A name
// removed since listing is skipped. The first read or write failure ends the copy, and its message
// names the entry and attribute.
util::Result<void> copy_xattrs(const XattrPlace& from, const XattrPlace& to,
                               const Display& from_display, const Display& to_display) {
  TRY_ASSIGN(const std::vector<std::string> names, xattr_names(from, from_display));
  std::vector<char> value;
  for (const std::string& name : names) {
    ssize_t size = 0;
    for (;;) {
      size = from.get(name.c_str(), nullptr, 0);
      // A failed size query leaves errno untouched, so the check below sees its code.
      if (size < 0) break;
      value.resize(static_cast<size_t>(size));
      size = from.get(name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return util::Fail(util::SysError("getxattr", from_display() + " " + name, errno));
    }
    if (to.set(name.c_str(), value.data(), static_cast<size_t>(size)) != 0) {
      return util::Fail(util::SysError("setxattr", to_display() + " " + name, errno));
    }
  }
  return {};
}

// Passes null offsets to copy_file_range so both descriptors' file positions advance. When the
// kernel refuses the call for this pair, the read/write loop continues from those positions and
// nothing copied is repeated. Both loops end when the source reports end of file, and EINTR
// retries the interrupted call.
util::Result<void> copy_bytes(int in, int out, const Display& in_display,
                              const Display& out_display) {
  bool ranged = true;
  std::vector<char> buffer;
  for (;;) {
    if (ranged) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, k_copy_chunk, 0);
      // A positive count means more may follow; 0 is end of file.
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        // Any other copy_file_range error is reported as a write failure on the destination.
        return util::Fail(sys("write", out_display));
      }
      // Not offered between these two files: plain reads and writes from where it stopped.
      ranged = false;
      // Allocated only once the fallback starts, so a fully ranged copy never holds the 1 MiB
      // buffer.
      buffer.resize(k_copy_chunk);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(sys("read", in_display));
    }
    if (n == 0) return {};
    // WriteAll writes the whole chunk or fails; its error is returned as it came.
    if (auto written = util::WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)),
                                      out_display());
        !written) {
      return written;
    }
  }
}

// The names of a directory's entries, sorted bytewise.
util::Result<std::vector<std::string>> sorted_names(int dir_fd, const Display& display) {
  // Reads every name before any entry is handled, so one directory's full name list is held in
  // memory while that level is on the stack. An empty directory gives an empty list.
  std::vector<std::string> names;
  std::vector<char> buffer(k_dirent_buffer);
  for (;;) {
    const ssize_t n = ::getdents64(dir_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(sys("readdirent", display));
    }
    if (n == 0) break;
    for (ssize_t pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + pos);
      // Records vary in length; d_reclen is the offset of the next one.
      pos += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Device and inode together identify a file, so two paths naming the same directory compare equal.
bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One directory on the way down.
struct Level {
  std::string name;  // in the directory above; empty for the roots
  struct stat source {};
  struct stat destination {};
  std::vector<std::string> entries;
  // Index of the next entry to handle; reaching entries.size() means the directory is complete.
  size_t next = 0;
};

// Used for one copy: either run, or set_source followed by run_at. m_source and m_destination are
// replaced as the walk moves between levels.
class TreeCopier {
 public:
  TreeCopier(std::string source, std::string destination)
      : m_source_root(std::move(source)), m_destination_root(std::move(destination)) {}

  util::Result<void> run();
  // With the source already open (its descriptor given to the copier) and the destination the
  // entry `name` of `destination_parent`.
  util::Result<void> run_at(int destination_parent, const std::string& name);
  // Must come before run_at, which fstats m_source at once.
  void set_source(UniqueFd source) { m_source = std::move(source); }

 private:
  // The path of `name` in the current directory, below either root, for messages.
  std::string source_path(const std::string& name = {}) const { return shown(m_source_root, name); }
  std::string destination_path(const std::string& name = {}) const {
    return shown(m_destination_root, name);
  }
  // Rebuilds the path from the root and the name of each stacked level. The root level's empty
  // name adds nothing: root "/s", levels "", "a", "b" and name "f" give "/s/a/b/f". The cost grows
  // with depth, which is why messages use the lazy Display.
  std::string shown(const std::string& root, const std::string& name) const;
  Display source_at(const std::string& name = {}) const {
    // Captures `this` and a copy of `name`, so the path reflects the stack as it stands when an
    // error is reported.
    return [this, name] { return source_path(name); };
  }
  Display destination_at(const std::string& name = {}) const {
    return [this, name] { return destination_path(name); };
  }

  util::Result<void> enter(const std::string& name, const struct stat& st);
  util::Result<void> leave();
  util::Result<void> copy_entry(const std::string& name, const struct stat& st);
  util::Result<void> copy_regular(const std::string& name, const struct stat& st);
  util::Result<void> copy_symlink(const std::string& name, const struct stat& st);
  util::Result<void> copy_special(const std::string& name, const struct stat& st);
  // Owner, mode and extended attributes of an entry that is not opened.
  util::Result<void> finish_unopened(const std::string& name, const struct stat& st, bool link);
  util::Result<void> finish_directory(const Level& level);

  std::string m_source_root;
  std::string m_destination_root;
  // The directories being copied, and the stack of levels above and at them. Only these two are
  // open; the way back up is "..", checked against the identity remembered on the way down.
  UniqueFd m_source;
  UniqueFd m_destination;
  std::vector<Level> m_stack;
};

std::string TreeCopier::shown(const std::string& root, const std::string& name) const {
  std::string path = root;
  for (const Level& level : m_stack) {
    if (!level.name.empty()) path += "/" + level.name;
  }
  if (!name.empty()) path += "/" + name;
  return path;
}

// The source root is opened by path with links followed; only the walk below it refuses links. The
// destination's parent is created if missing and opened with O_PATH just to serve as the base for
// mkdirat and openat. The last path piece is split off.
util::Result<void> TreeCopier::run() {
  m_source.reset(::open(m_source_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_source) return util::Fail(sys("open", m_source_root));
  TRY(util::MakeDirs(DirPath(m_destination_root), 0755));
  UniqueFd parent(::open(DirPath(m_destination_root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return util::Fail(sys("open", DirPath(m_destination_root)));
  // For example, "/a/b/dest" has its last slash at index 4 and gives "dest"; "dest" with no slash
  // is used whole.
  const size_t slash = m_destination_root.rfind('/');
  const std::string name =
      slash == std::string::npos ? m_destination_root : m_destination_root.substr(slash + 1);
  return run_at(parent.get(), name);
}

// An existing directory is accepted as the destination root (EEXIST), while entries below it must
// be new. The 0700 mode stands until finish_directory gives the root the source's mode. Opening
// with k_open_dir fails when the existing entry is a link or not a directory.
util::Result<void> TreeCopier::run_at(int destination_parent, const std::string& name) {
  Level root;
  if (::fstat(m_source.get(), &root.source) != 0) return util::Fail(sys("stat", m_source_root));
  if (::mkdirat(destination_parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return util::Fail(sys("mkdir", m_destination_root));
  }
  m_destination.reset(::openat(destination_parent, name.c_str(), k_open_dir));
  if (!m_destination) return util::Fail(sys("open", m_destination_root));
  if (::fstat(m_destination.get(), &root.destination) != 0) {
    return util::Fail(sys("stat", m_destination_root));
  }
  if (same_inode(root.source, root.destination)) {
    return util::Failf("copy {}: the destination {} is the source", m_source_root,
                       m_destination_root);
  }
  // Read before the push; at that point source_at() names the root alone.
  TRY_ASSIGN(root.entries, sorted_names(m_source.get(), source_at()));
  m_stack.push_back(std::move(root));

  // Each pass either handles one entry or finishes one directory, so depth costs stack entries,
  // not call frames or descriptors.
  for (;;) {
    Level& level = m_stack.back();
    // finish_directory runs before leave, while m_destination still names this directory. The root
    // level is finished last, and then the copy returns.
    if (level.next == level.entries.size()) {
      TRY(finish_directory(level));
      if (m_stack.size() == 1) return {};
      TRY(leave());
      continue;
    }
    // Copied, not referenced: enter pushes onto m_stack, which may reallocate and leave `level`
    // and its entries dangling.
    const std::string name = level.entries[level.next++];
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so it is recreated rather than its target
    // copied.
    if (::fstatat(m_source.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return util::Fail(sys("lstat", source_path(name)));
    }
    if (S_ISDIR(st.st_mode)) {
      TRY(enter(name, st));
    } else {
      TRY(copy_entry(name, st));
    }
  }
}

// mkdirat fails on an existing entry, which enforces that everything below the destination root is
// new. Both directories are opened and every check is made before the descriptors are replaced, so
// a failure leaves the copier at the parent level.
util::Result<void> TreeCopier::enter(const std::string& name, const struct stat& st) {
  if (::mkdirat(m_destination.get(), name.c_str(), 0700) != 0) {
    return util::Fail(sys("mkdir", destination_path(name)));
  }
  UniqueFd source(::openat(m_source.get(), name.c_str(), k_open_dir));
  if (!source) return util::Fail(sys("open", source_path(name)));
  UniqueFd destination(::openat(m_destination.get(), name.c_str(), k_open_dir));
  if (!destination) return util::Fail(sys("open", destination_path(name)));
  Level level;
  level.name = name;
  if (::fstat(source.get(), &level.source) != 0) return util::Fail(sys("stat", source_path(name)));
  // Catches a directory swapped for another between the fstatat in run_at and this openat.
  if (!same_inode(level.source, st)) {
    return util::Failf("copy {}: directory replaced during the copy", source_path(name));
  }
  // A destination inside the source would be copied into itself without end.
  if (same_inode(level.source, m_stack.front().destination)) {
    return util::Failf("copy {}: the destination {} lies inside the source", m_source_root,
                       m_destination_root);
  }
  if (::fstat(destination.get(), &level.destination) != 0) {
    return util::Fail(sys("stat", destination_path(name)));
  }
  // Replacing the descriptors drops the parent pair, so only the child pair stays open.
  m_source = std::move(source);
  m_destination = std::move(destination);
  m_stack.push_back(std::move(level));
  // Read after the push, so source_at() in its errors includes this level's name.
  TRY_ASSIGN(m_stack.back().entries, sorted_names(m_source.get(), source_at()));
  return {};
}

util::Result<void> TreeCopier::leave() {
  // run_at calls leave only when the stack holds at least two levels, so the level above exists.
  const Level& above = m_stack[m_stack.size() - 2];
  UniqueFd source(::openat(m_source.get(), "..", k_open_dir));
  UniqueFd destination(::openat(m_destination.get(), "..", k_open_dir));
  struct stat source_st {
  }, destination_st{};
  // Climbing by ".." lands wherever the directory now sits. Any open or stat failure, or an
  // identity differing from the level above, is reported as a move.
  if (!source || ::fstat(source.get(), &source_st) != 0 || !same_inode(source_st, above.source) ||
      !destination || ::fstat(destination.get(), &destination_st) != 0 ||
      !same_inode(destination_st, above.destination)) {
    return util::Failf("copy {}: directory moved during the copy", source_path());
  }
  m_source = std::move(source);
  m_destination = std::move(destination);
  m_stack.pop_back();
  return {};
}

util::Result<void> TreeCopier::copy_entry(const std::string& name, const struct stat& st) {
  // Masks the file-type bits; directories never arrive here, since run_at sends them to enter.
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return copy_regular(name, st);
    case S_IFLNK:
      return copy_symlink(name, st);
    default:
      return copy_special(name, st);
  }
}

// The source is opened with O_NOFOLLOW so a link put in place since the fstatat fails, and with
// O_NONBLOCK so a FIFO put there does not hang the open. The fstat then confirms it is the same
// regular file. The destination is made with O_EXCL and mode 0600 until its owner, full mode and
// attributes are applied.
util::Result<void> TreeCopier::copy_regular(const std::string& name, const struct stat& st) {
  const Display from = source_at(name);
  const Display to = destination_at(name);
  UniqueFd in(
      ::openat(m_source.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return util::Fail(sys("open", from));
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return util::Fail(sys("stat", from));
  if (!S_ISREG(opened.st_mode) || !same_inode(opened, st)) {
    return util::Failf("copy {}: file replaced during the copy", from());
  }
  UniqueFd out(::openat(m_destination.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return util::Fail(sys("open", to));
  TRY(copy_bytes(in.get(), out.get(), from, to));
  // Changing the owner clears set-user-ID bits and file capabilities, so it comes first.
  if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) return util::Fail(sys("chown", to));
  // 07777 keeps the permission, set-user-ID, set-group-ID and sticky bits, and drops the file-type
  // bits.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return util::Fail(sys("chmod", to));
  TRY(copy_xattrs(XattrPlace::Of(in.get()), XattrPlace::Of(out.get()), from, to));
  // Some write errors surface only at close, so its result is checked.
  if (const int err = out.close(); err != 0) return util::Fail(util::SysError("close", to(), err));
  return {};
}

util::Result<void> TreeCopier::copy_symlink(const std::string& name, const struct stat& st) {
  // A link's st_size is its target length; the extra byte tells a complete read from a cut one.
  // For st_size 5, a buffer of 6 reading 5 bytes is complete. If the target has grown to 9, 6
  // bytes come back, equal to the size, so the buffer doubles to 12 and the read repeats.
  std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(m_source.get(), name.c_str(), target.data(), target.size());
    if (n < 0) return util::Fail(sys("readlink", source_path(name)));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // grew since it was examined
  }
  if (::symlinkat(target.c_str(), m_destination.get(), name.c_str()) != 0) {
    return util::Fail(sys("symlink", destination_path(name)));
  }
  return finish_unopened(name, st, true);
}

util::Result<void> TreeCopier::copy_special(const std::string& name, const struct stat& st) {
  // A whiteout is the character device 0:0. Devices, FIFOs and sockets are made again: reading
  // one would block, consume a device's data, or (for a whiteout) fail.
  if (::mknodat(m_destination.get(), name.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0) {
    return util::Fail(sys("mknod", destination_path(name)));
  }
  return finish_unopened(name, st, false);
}

// The entry is never opened. Its owner is set with AT_SYMLINK_NOFOLLOW so a link's own owner
// changes, and its attributes go through /proc/self/fd paths on both sides. `link` skips chmod.
util::Result<void> TreeCopier::finish_unopened(const std::string& name, const struct stat& st,
                                               bool link) {
  const Display to = destination_at(name);
  if (::fchownat(m_destination.get(), name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return util::Fail(sys("chown", to));
  }
  // A symbolic link has no mode of its own; the entry made here is not one otherwise.
  if (!link && ::fchmodat(m_destination.get(), name.c_str(), st.st_mode & 07777, 0) != 0) {
    return util::Fail(sys("chmod", to));
  }
  return copy_xattrs(XattrPlace::At(m_source.get(), name),
                     XattrPlace::At(m_destination.get(), name), source_at(name), to);
}

// Reached for every level including the root, so the destination root takes the source root's
// owner, mode and attributes.
util::Result<void> TreeCopier::finish_directory(const Level& level) {
  // Applied once the directory is complete, so that a mode without write permission or a
  // default ACL does not get in the way of what is copied into it.
  const Display to = destination_at();
  if (::fchown(m_destination.get(), level.source.st_uid, level.source.st_gid) != 0) {
    return util::Fail(sys("chown", to));
  }
  if (::fchmod(m_destination.get(), level.source.st_mode & 07777) != 0) {
    return util::Fail(sys("chmod", to));
  }
  return copy_xattrs(XattrPlace::Of(m_source.get()), XattrPlace::Of(m_destination.get()),
                     source_at(), to);
}

}  // namespace

util::Result<void> CopyTree(const std::string& source, const std::string& destination) {
  TreeCopier copier(source, destination);
  return copier.run();
}

util::Result<void> CopyTreeAt(int source_fd, const std::string& source_display,
                              int destination_parent, const std::string& destination_name,
                              const std::string& destination_display) {
  // Reopens "." so the copier owns a descriptor of its own and the caller's source_fd is neither
  // moved nor closed.
  UniqueFd source(::openat(source_fd, ".", k_open_dir));
  if (!source) return util::Fail(sys("open", source_display));
  TreeCopier copier(source_display, destination_display);
  copier.set_source(std::move(source));
  return copier.run_at(destination_parent, destination_name);
}

// The stat follows links. A non-regular source is refused before it is opened, and the open uses
// O_NONBLOCK so a FIFO swapped in does not hang; the fstat then checks the type again. O_CREAT's
// mode applies only to a new file and is subject to the umask, so fchmod then sets exactly `mode`,
// special bits included, also on an existing file.
util::Result<void> copyFile(const std::string& source, const std::string& destination,
                            mode_t mode) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return util::Fail(sys("stat", source));
  if (!S_ISREG(st.st_mode)) return util::Failf("copy {}: not a regular file", source);
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return util::Fail(sys("open", source));
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return util::Fail(sys("stat", source));
  if (!S_ISREG(opened.st_mode)) return util::Failf("copy {}: not a regular file", source);
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777));
  if (!out) return util::Fail(sys("open", destination));
  if (::fchmod(out.get(), mode & 07777) != 0) return util::Fail(sys("chmod", destination));
  // Both lambdas return copies of the paths for messages.
  TRY(copy_bytes(
      in.get(), out.get(), [&] { return source; }, [&] { return destination; }));
  if (const int err = out.close(); err != 0) {
    return util::Fail(util::SysError("close", destination, err));
  }
  return {};
}

}  // namespace tessaline::vorivev
