#include "vorivev/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace tessaline::vorivev {
namespace {

using util::UniqueFd;

constexpr size_t k_dirent_buffer = 64 * 1024;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool mount_root = false;
};

std::optional<Identity> identify(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &stx) != 0) {
    return std::nullopt;
  }
  Identity id;
  id.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  id.ino = stx.stx_ino;
  id.mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                  (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return id;
}

// One directory on the way down: what is left to visit below it and how to get back to it.
struct Level {
  std::string name;  // its name in the directory above
  std::string path;  // for messages
  Identity id;
  std::vector<std::string> subdirs;
  size_t next = 0;
};

class TreeRemover {
 public:
  util::Result<void> run(int parent_fd, std::string_view name, std::string_view display);

 private:
  void record(util::Error err) {
    if (!m_first) m_first = std::move(err);
  }
  void record_errno(std::string_view op, const std::string& path, int err) {
    record(util::SysError(op, path, err));
  }
  // Unlinks every entry of `fd` that is not a directory and lists the directories in `level`.
  void empty_files(int fd, Level& level);
  // Opens the subdirectory `name` of `fd` when it may be descended into.
  std::optional<UniqueFd> enter(int fd, const std::string& name, const std::string& path,
                                const Identity& above, Identity& id);

  std::optional<util::Error> m_first;
};

void TreeRemover::empty_files(int fd, Level& level) {
  std::vector<char> buffer(k_dirent_buffer);
  // Reading continues from the directory offset, which unlinking entries already read does
  // not disturb.
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      record_errno("readdirent", level.path, errno);
      return;
    }
    if (n == 0) return;
    for (ssize_t pos = 0; pos < n;) {
      auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + pos);
      pos += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (entry->d_type == DT_DIR) {
        level.subdirs.emplace_back(name);
        continue;
      }
      if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
      int err = errno;
      // Without a type from the file system, unlink tells a directory apart by refusing it.
      if (err == EISDIR) {
        level.subdirs.emplace_back(name);
      } else if (err != ENOENT) {
        record_errno("unlinkat", level.path + "/" + std::string(name), err);
      }
    }
  }
}

std::optional<UniqueFd> TreeRemover::enter(int fd, const std::string& name, const std::string& path,
                                           const Identity& above, Identity& id) {
  UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    // Replaced by something that is not a directory since it was listed: remove that instead.
    if (err == ENOTDIR || err == ELOOP) {
      if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        record_errno("unlinkat", path, errno);
      }
      return std::nullopt;
    }
    record_errno("open", path, err);
    return std::nullopt;
  }
  auto identity = identify(child.get());
  if (!identity) {
    record_errno("open", path, errno);
    return std::nullopt;
  }
  id = *identity;
  if (id.mount_root || id.dev != above.dev) {
    // Another file system is mounted here; its content is not part of this tree. Asking for the
    // directory to go reports the mount as the reason it stays.
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) record_errno("unlinkat", path, errno);
    return std::nullopt;
  }
  return child;
}

util::Result<void> TreeRemover::run(int parent_fd, std::string_view name_view,
                                    std::string_view display_view) {
  const std::string name(name_view);
  const std::string display(display_view);
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return util::Fail(util::SysError("unlinkat", display, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return util::Fail(util::SysError("unlinkat", display, errno));
    }
    return {};
  }

  Identity parent_id;
  if (auto id = identify(parent_fd)) parent_id = *id;
  Identity top_id;
  auto top = enter(parent_fd, name, display, parent_id, top_id);
  if (!top) {
    if (m_first) return util::Fail(*m_first);
    return {};
  }

  // Only the directory being worked on is held open; the way back up is "..", checked against
  // the identity remembered on the way down, so a deep tree cannot exhaust descriptors.
  std::vector<Level> stack;
  stack.push_back(Level{name, display, top_id, {}, 0});
  UniqueFd current = std::move(*top);
  empty_files(current.get(), stack.back());
  while (true) {
    Level& level = stack.back();
    if (level.next < level.subdirs.size()) {
      const std::string& child_name = level.subdirs[level.next++];
      std::string child_path = level.path + "/" + child_name;
      Identity child_id;
      auto child = enter(current.get(), child_name, child_path, level.id, child_id);
      if (!child) continue;
      Level below{child_name, std::move(child_path), child_id, {}, 0};
      current = std::move(*child);
      stack.push_back(std::move(below));
      empty_files(current.get(), stack.back());
      continue;
    }
    if (stack.size() == 1) break;
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Level& above = stack[stack.size() - 2];
    if (!up) {
      record_errno("open", above.path, errno);
      break;
    }
    auto up_id = identify(up.get());
    if (!up_id || up_id->dev != above.id.dev || up_id->ino != above.id.ino) {
      // Something moved the directory while it was being emptied; stop rather than guess.
      record(util::Errorf("unlinkat {}: directory moved during removal", level.path));
      break;
    }
    if (::unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      record_errno("unlinkat", level.path, errno);
    }
    current = std::move(up);
    stack.pop_back();
  }
  current.reset();
  if (stack.size() == 1 && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 &&
      errno != ENOENT) {
    record_errno("unlinkat", display, errno);
  }
  if (m_first) return util::Fail(*m_first);
  return {};
}

}  // namespace

util::Result<void> RemoveTreeAt(int parent_fd, std::string_view name, std::string_view display) {
  TreeRemover remover;
  return remover.run(parent_fd, name, display);
}

}  // namespace tessaline::vorivev
