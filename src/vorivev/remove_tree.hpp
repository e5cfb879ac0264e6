// Removal of a directory tree that never follows a symbolic link and never descends into another
// mounted file system, at any depth, holding at most two descriptors at a time.
#pragma once

#include <string_view>

#include "util/error.hpp"

namespace tessaline::vorivev {

// Removes the entry `name` of the directory `parent_fd` and, when it is a directory, everything
// below it. A symbolic link is removed itself, never its target. A mount point inside the tree
// is left in place and reported ("unlinkat <path>: device or resource busy"). An entry that is
// already gone is not an error. Removal goes on past a failing entry and returns the first
// failure, worded "unlinkat <path>: <reason>" or "open <path>: <reason>" with `display` naming
// the entry.
util::Result<void> RemoveTreeAt(int parent_fd, std::string_view name, std::string_view display);

}  // namespace tessaline::vorivev
