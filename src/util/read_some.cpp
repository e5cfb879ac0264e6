/*
 * Wraps read(2) so an EINTR interruption repeats the same read, while any other failure becomes an
 * error naming `name`.
 */
#include "util/read_some.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessaline::util {

Result<size_t> ReadSome(int fd, void* buffer, size_t size, std::string_view name) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError("read", name, errno));
  }
}

}  // namespace tessaline::util
