// Shared pieces of the configuration tests.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tessaline::config {

// The permission bits of `path` (symbolic links followed); 0 when it cannot be examined.
inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace tessaline::config
