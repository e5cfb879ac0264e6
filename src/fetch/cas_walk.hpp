// A walk over a directory tree in lexical order, directories before their contents. Entries below
// the root are examined without following symbolic links (a link is an entry, never a directory
// to descend into); the root itself may be a link to a directory.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::fetch {

enum class WalkStep { Continue, SkipDirectory };

// Called for the root and every entry below it, with its path (root + "/" + names) and its status.
// SkipDirectory on a directory leaves its contents out; an error ends the walk and is returned.
using WalkVisitor =
    std::function<util::Result<WalkStep>(const std::string& path, const struct stat& status)>;

// The names in `dir` ("." and ".." left out) in byte order. Errors read like
// "open <dir>: no such file or directory" and carry the errno.
util::Result<std::vector<std::string>> SortedNames(const std::string& dir);

// `path` without trailing slashes ("/" stays "/").
std::string WithoutTrailingSlashes(std::string path);
// dir + "/" + name, without doubling the slash of the root directory.
std::string JoinPath(const std::string& dir, std::string_view name);

// The visitor sees paths formed with JoinPath from the root without its trailing slashes.
// Errors of the file system read like "lstat <path>: no such file or directory".
util::Result<void> WalkTree(const std::string& root, const WalkVisitor& visit);

}  // namespace tessaline::fetch
