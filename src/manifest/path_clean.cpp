/*
 * Joins and splits store paths as text, without touching the file system.
 */
#include "manifest/path_clean.hpp"

namespace tessaline::manifest {

std::string JoinPath(std::string_view dir, std::string_view name) {
  // An empty part adds no separator, so an empty `dir` does not turn a relative name into "/name".
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace tessaline::manifest
