#include "util/openat2.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/c_string.hpp"

namespace tessaline::util {
namespace {

// A confined lookup reports EAGAIN when a rename elsewhere raced with it; a few retries are
// enough in practice, and a persistent race is reported rather than spun on.
constexpr int k_max_attempts = 32;

int raw_openat2(int dir_fd, const char* path, const open_how& how) {
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

}  // namespace

Result<UniqueFd> Openat2(int dir_fd, std::string_view path, uint64_t flags, uint64_t resolve,
                         uint64_t mode, std::string_view display) {
  TRY(RefuseNul("open", path));
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = resolve;
  // An empty path means the directory itself; openat2 has no AT_EMPTY_PATH, "." does the same.
  std::string text = path.empty() ? std::string(".") : std::string(path);
  int err = 0;
  for (int attempt = 0; attempt < k_max_attempts; ++attempt) {
    int fd = raw_openat2(dir_fd, text.c_str(), how);
    if (fd >= 0) return UniqueFd(fd);
    err = errno;
    if (err != EAGAIN && err != EINTR) break;
  }
  return Fail(SysError("open", display.empty() ? std::string_view(text) : display, err));
}

}  // namespace tessaline::util
