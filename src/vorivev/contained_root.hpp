// A directory treated as the root of every lookup made through it, the way chroot(2) treats
// one: a symbolic link met on the way is followed with an absolute text counted from the root,
// and ".." never rises above it. The kernel enforces this (openat2 with RESOLVE_IN_ROOT), so no
// link already in the tree can lead a lookup outside it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::vorivev {

// A shared handle on a directory inside the root, usable as the dirfd of the *at calls.
using DirRef = std::shared_ptr<const util::UniqueFd>;

class ContainedRoot {
 public:
  // `root_fd` is an open directory; `host_path` is how it is named in messages.
  ContainedRoot(util::UniqueFd root_fd, std::string host_path);

  const std::string& host_path() const { return m_host_path; }
  int fd() const { return m_root->get(); }

  // `relative` as seen from the root (a cleaned relative path, "." for the root), for messages.
  std::string display(std::string_view relative) const;

  // The directory at `relative`, which must exist. Errors read "open <path>: <reason>".
  util::Result<DirRef> open_dir(std::string_view relative);

  // Like mkdir -p inside the root: the directory at `relative` and every missing one above it,
  // each new one with exactly `mode`; existing ones keep theirs. Something other than a directory
  // in the way fails with "mkdir <path>: not a directory".
  util::Result<DirRef> make_dirs(std::string_view relative, mode_t mode);

 private:
  DirRef cached(std::string_view relative);
  void remember(std::string_view relative, DirRef dir);
  util::Result<DirRef> resolve(std::string_view relative, int& err);

  DirRef m_root;
  std::string m_host_path;
  // Recently resolved directories. A resolution stays valid for the life of a build because
  // entries are only ever added: a new name cannot change where an existing path leads.
  std::vector<std::pair<std::string, DirRef>> m_recent;
  size_t m_next_slot = 0;
};

// `relative` split into its directory ("." when it has none) and its last piece.
std::pair<std::string, std::string> SplitRelative(std::string_view relative);

}  // namespace tessaline::vorivev
