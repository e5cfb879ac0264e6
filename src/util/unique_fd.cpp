#include "util/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessaline::util {

void UniqueFd::reset(int fd) {
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

int UniqueFd::close() {
  if (m_fd < 0) return 0;
  // Linux releases the descriptor even when close fails, so it is never retried.
  int result = ::close(release());
  return result == 0 ? 0 : errno;
}

}  // namespace tessaline::util
