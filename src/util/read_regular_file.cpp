/*
 * Reads a whole file after checking, on the opened descriptor, that it is regular, failing once
 * its content would pass a size cap.
 */
#include "util/read_regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/read_some.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

Result<std::string> ReadRegularFile(const std::string& path, size_t max_size) {
  // c_str() would end the path at the first NUL and open a different file, so such a path is
  // rejected.
  if (path.find('\0') != std::string::npos) {
    return Failf("open {}: invalid argument", path.substr(0, path.find('\0')));
  }
  // O_NONBLOCK: opening a FIFO nobody writes to would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Failf("read {}: not a regular file", path);
  std::string data;
  char buffer[4096];
  for (;;) {
    TRY_ASSIGN(size_t n, ReadSome(fd.get(), buffer, sizeof buffer, path));
    if (n == 0) break;
    // data never grows past max_size, so the subtraction cannot wrap; a file of exactly max_size
    // bytes passes.
    if (n > max_size - data.size()) {
      return Failf("read {}: file is larger than {} bytes", path, max_size);
    }
    data.append(buffer, n);
  }
  return data;
}

}  // namespace tessaline::util
