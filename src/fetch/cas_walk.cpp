/*
 * Lists directories in byte order and walks a tree depth-first. The visitor sees the root first,
 * then each entry, and a directory is entered only after the visitor has seen it and answered
 * Continue. SortedNames serves both the walk and the manifest-store reads of cleanup.
 * WithoutTrailingSlashes and JoinPath shape every path the visitor receives, so paths match those
 * built the same way elsewhere, such as the secrets path.
 */
#include "fetch/cas_walk.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tessaline::fetch {

using util::Fail;
using util::Result;
using util::SysError;

namespace {

Result<void> walk_directory(const std::string& dir, const WalkVisitor& visit) {
  TRY_ASSIGN(std::vector<std::string> names, SortedNames(dir));
  for (const auto& name : names) {
    std::string path = JoinPath(dir, name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      // Gone since the listing: nothing left to visit.
      if (errno == ENOENT) continue;
      return Fail(SysError("lstat", path, errno));
    }
    TRY_ASSIGN(WalkStep step, visit(path, status));
    // Descent is decided by lstat's status, so a link to a directory is visited as an entry but
    // never entered.
    if (S_ISDIR(status.st_mode) && step == WalkStep::Continue) TRY(walk_directory(path, visit));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> SortedNames(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return Fail(SysError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared first because readdir returns null both at the end of the listing and on
    // error; only a non-zero errno tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      int err = errno;
      ::closedir(stream);
      if (err != 0) return Fail(SysError("readdirent", dir, err));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

Result<void> WalkTree(const std::string& given_root, const WalkVisitor& visit) {
  std::string root = WithoutTrailingSlashes(given_root);
  struct stat status {};
  // stat rather than lstat is used here, so a root that is a symbolic link to a directory is still
  // walked.
  if (::stat(root.c_str(), &status) != 0) return Fail(SysError("stat", root, errno));
  TRY_ASSIGN(WalkStep step, visit(root, status));
  if (S_ISDIR(status.st_mode) && step == WalkStep::Continue) TRY(walk_directory(root, visit));
  return {};
}

}  // namespace tessaline::fetch
