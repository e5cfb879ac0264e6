// Listing a directory tree for packing: every entry below the root, symbolic links not followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::pack {

struct TreeEntry {
  // Relative to the root, without a leading "/" ("usr/bin/sh").
  std::string path;
  struct stat status {};
  // The link text of a symbolic link.
  std::string link_target;
};

struct TreeListing {
  // The opened root, for reading the files later without leaving the tree.
  util::UniqueFd root;
  // Sorted by path in byte order; the root itself is not listed.
  std::vector<TreeEntry> entries;
};

struct WalkOptions {
  // A directory that must not lie inside the tree (the output directory), by device and inode;
  // meeting it is an error. Zero inode: no such directory.
  dev_t excluded_device = 0;
  ino_t excluded_inode = 0;
};

// Lists everything below `root`. Names must be valid UTF-8 without control characters (what the
// node accepts in a manifest path). Errors name the path that failed, such as
// `failed to read directory "usr/lib": open ...: permission denied`.
util::Result<TreeListing> WalkTree(const std::string& root, const WalkOptions& options = {});

}  // namespace tessaline::pack
