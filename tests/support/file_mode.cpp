/*
 * Reads a path's permission bits without following symbolic links.
 */
#include "support/file_mode.hpp"

namespace tessaline::testing {

mode_t PermissionsOf(const std::string& path) {
  struct stat st {};
  // Every lstat failure answers k_no_such_file.
  if (::lstat(path.c_str(), &st) != 0) return k_no_such_file;
  return st.st_mode & 07777;
}

}  // namespace tessaline::testing
