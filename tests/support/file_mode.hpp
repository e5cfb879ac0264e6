// File permission helpers for tests that check the modes files are created with.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tessaline::testing {

// What PermissionsOf answers for a path that does not exist: no permission bits can say it.
inline constexpr mode_t k_no_such_file = 010000;

// The permission bits (07777) of `path` itself (a symbolic link is not followed), or
// k_no_such_file.
mode_t PermissionsOf(const std::string& path);

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_old;
};

}  // namespace tessaline::testing
