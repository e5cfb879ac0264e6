// Copies of directory trees for ZarudUdo volumes: the seed of a base, a snapshot of a delta and a
// delta restored from one. An overlay's upper layer is more than names and bytes: a deleted lower
// file is a whiteout (a character device 0:0), a replaced lower directory is an opaque directory
// (an extended attribute), and a chown through the merged view lands as the owner of the upper
// entry. The copy keeps all of that, so that an overlay over the copy shows what it showed over
// the original.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.hpp"

namespace tessaline::vorivev {

// Copies the tree below the directory `source` into `destination`, walking without following
// any symbolic link, in lexical order at every level. `destination` is created (missing parents
// with mode 0755) unless it is an existing directory; everything below it must be new.
// Directories, regular files, symbolic links and special files (whiteouts, other devices, FIFOs
// and sockets, made again rather than read) keep their owners, full modes and extended attributes
// (trusted.overlay.* included); the destination itself takes those of `source`. Timestamps and
// hard-link sharing are not kept. Depth is bounded by neither descriptors nor the stack. The first
// failure stops the copy and is returned; what was copied so far stays for the caller to remove.
util::Result<void> CopyTree(const std::string& source, const std::string& destination);

// As CopyTree, for a source already open (`source_fd`, a directory) and the destination made as
// the entry `destination_name` of the directory `destination_parent`, so that no path is looked
// up again on the way; the displays name both in errors.
util::Result<void> CopyTreeAt(int source_fd, const std::string& source_display,
                              int destination_parent, const std::string& destination_name,
                              const std::string& destination_display);

// Copies the regular file `source` to `destination`, created or truncated, with exactly `mode`.
// Anything but a regular file is refused before it is opened.
util::Result<void> copyFile(const std::string& source, const std::string& destination, mode_t mode);

}  // namespace tessaline::vorivev
