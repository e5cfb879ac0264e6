// openat2(2): opening a path with the kernel's resolution controls, such as treating a directory as
// the root of the lookup (RESOLVE_IN_ROOT) or refusing symbolic links on the way
// (RESOLVE_NO_SYMLINKS).
#pragma once

#include <linux/openat2.h>

#include <cstdint>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

// Resolution controls that keep a lookup inside `dir_fd` the way chroot(2) would: absolute
// symbolic links and ".." are counted from `dir_fd`, and /proc magic links are refused.
inline constexpr uint64_t k_resolve_chroot = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
// Resolution controls that keep a lookup strictly below `dir_fd` without following any
// symbolic link on the way.
inline constexpr uint64_t k_resolve_beneath_no_links = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

// Opens `path` relative to `dir_fd` with open(2) `flags` (O_CLOEXEC is always added), creation
// `mode` and `resolve` controls. The kernel's EAGAIN (a concurrent rename met during a confined
// lookup) and EINTR are retried. On failure the error reads "open <display>: <reason>" and carries
// the errno; `display` defaults to `path`. An empty path opens `dir_fd` itself.
Result<UniqueFd> Openat2(int dir_fd, std::string_view path, uint64_t flags, uint64_t resolve,
                         uint64_t mode = 0, std::string_view display = {});

}  // namespace tessaline::util
