#include "secrets/outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/read_some.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::secrets {

util::Result<std::string> ReadOutsideFile(const std::string& path, size_t max_size) {
  if (path.find('\0') != std::string::npos) return util::Fail(util::SysError("open", path, EINVAL));
  // O_NONBLOCK makes opening a FIFO without a writer return at once; the type check below then
  // refuses it (and devices) before any read could wait.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::Fail(util::SysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return util::Fail(util::SysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return util::Failf("read {}: not a regular file", path);

  const size_t expected = std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), max_size);
  // One byte more than expected, so the end of the file is seen without growing the buffer.
  std::string data(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled > max_size)
        return util::Failf("read {}: file is larger than {} bytes", path, max_size);
      data.resize(std::min(data.size() * 2, max_size + 1));
    }
    TRY_ASSIGN(size_t n,
               util::ReadSome(fd.get(), data.data() + filled, data.size() - filled, path));
    if (n == 0) break;
    filled += n;
  }
  if (filled > max_size)
    return util::Failf("read {}: file is larger than {} bytes", path, max_size);
  data.resize(filled);
  return data;
}

}  // namespace tessaline::secrets
