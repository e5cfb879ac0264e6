/*
 * Keeps directory lookups under one root directory. resolve opens paths with openat2, resolved
 * inside the root, and caches the resulting descriptors, while make_dirs creates missing
 * directories one level at a time, making the parent first by recursion. Directory handles are
 * shared pointers, so a cache entry and a caller can both hold the same one. The cache is a ring
 * of eight (path, handle) pairs: it fills by appending, then overwrites its oldest slot, which
 * m_next_slot marks.
 */
#include "vorivev/contained_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/openat2.hpp"
#include "vorivev/lexical_path.hpp"

namespace tessaline::vorivev {
namespace {

constexpr size_t k_recent_slots = 8;

}  // namespace

std::pair<std::string, std::string> SplitRelative(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  // "a/b/c" gives {"a/b", "c"}, and "c" gives {".", "c"}.
  if (slash == std::string_view::npos) return {".", std::string(relative)};
  return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

ContainedRoot::ContainedRoot(util::UniqueFd root_fd, std::string host_path)
    : m_root(std::make_shared<const util::UniqueFd>(std::move(root_fd))),
      m_host_path(std::move(host_path)) {
  m_recent.reserve(k_recent_slots);
}

std::string ContainedRoot::display(std::string_view relative) const {
  if (relative.empty() || relative == ".") return m_host_path;
  return JoinPath(m_host_path, relative);
}

DirRef ContainedRoot::cached(std::string_view relative) {
  // The root itself is always answered from m_root, never from the ring.
  if (relative.empty() || relative == ".") return m_root;
  // Keys are matched as exact text, so "a/b" and "a//b" are different entries.
  for (const auto& [path, dir] : m_recent) {
    if (path == relative) return dir;
  }
  return nullptr;
}

void ContainedRoot::remember(std::string_view relative, DirRef dir) {
  if (m_recent.size() < k_recent_slots) {
    m_recent.emplace_back(std::string(relative), std::move(dir));
    return;
  }
  // Once the ring is full, slots are overwritten in the order 0, 1, ..., 7, 0, so the oldest entry
  // goes first.
  m_recent[m_next_slot] = {std::string(relative), std::move(dir)};
  m_next_slot = (m_next_slot + 1) % k_recent_slots;
}

util::Result<DirRef> ContainedRoot::resolve(std::string_view relative, int& err) {
  err = 0;
  if (DirRef dir = cached(relative)) return dir;
  auto opened = util::Openat2(fd(), relative, O_PATH | O_DIRECTORY, util::k_resolve_chroot, 0,
                              display(relative));
  if (!opened) {
    // The errno is handed back so make_dirs can tell a missing path (ENOENT) from one blocked by
    // something that is not a directory (ENOTDIR).
    err = opened.error().sys_errno();
    return util::Fail(opened.error());
  }
  auto dir = std::make_shared<const util::UniqueFd>(std::move(*opened));
  remember(relative, dir);
  return dir;
}

util::Result<DirRef> ContainedRoot::open_dir(std::string_view relative) {
  int err = 0;
  return resolve(relative, err);
}

util::Result<DirRef> ContainedRoot::make_dirs(std::string_view relative, mode_t mode) {
  int err = 0;
  auto existing = resolve(relative, err);
  if (existing) return existing;
  const std::string shown = display(relative);
  if (err == ENOTDIR) {
    // Either the last piece exists and is no directory, or something above it is not one; the
    // walk up below names the culprit in the second case.
    auto any = util::Openat2(fd(), relative, O_PATH, util::k_resolve_chroot);
    if (any) return util::Fail(util::SysError("mkdir", shown, ENOTDIR));
  } else if (err != ENOENT) {
    return util::Fail(util::SysError("mkdir", shown, err));
  }

  auto [parent_path, name] = SplitRelative(relative);
  // The recursion ends at ".", which cached answers with the root, so "a/b/c" resolves or makes
  // "a", then "a/b", then "a/b/c".
  TRY_ASSIGN(DirRef parent, make_dirs(parent_path, mode));
  if (::mkdirat(parent->get(), name.c_str(), mode) != 0) {
    const int mkdir_err = errno;
    // Made meanwhile, or already there as a link to a directory inside the root: that serves.
    if (mkdir_err == EEXIST) {
      if (auto now = resolve(relative, err)) return now;
    }
    return util::Fail(util::SysError("mkdir", shown, mkdir_err));
  }
  util::UniqueFd made(
      ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return util::Fail(util::SysError("open", shown, errno));
  // The umask must not narrow the mode the manifest asked for.
  if (::fchmod(made.get(), mode) != 0) return util::Fail(util::SysError("chmod", shown, errno));
  auto dir = std::make_shared<const util::UniqueFd>(std::move(made));
  remember(relative, dir);
  return dir;
}

}  // namespace tessaline::vorivev
