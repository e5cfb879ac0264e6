#include "util/fs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "util/c_string.hpp"
#include "util/huge_pages.hpp"
#include "util/read_some.hpp"

namespace tessaline::util {
namespace {

constexpr size_t k_read_chunk = 64 * 1024;

Result<std::string> read_limited(const std::string& path, size_t max_size) {
  TRY_ASSIGN(UniqueFd fd, OpenRegularFile(path, max_size));
  return ReadOpenedFile(fd.get(), path, max_size);
}

}  // namespace

Result<std::string> ReadOpenedFile(int fd_in, const std::string& path, size_t max_size) {
  const int fd_value = fd_in;
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd_value, &st) == 0 && st.st_size > 0) {
    expected = std::min(static_cast<size_t>(st.st_size), max_size);
  }
  const size_t limit = max_size < std::numeric_limits<size_t>::max() ? max_size + 1 : max_size;
  // Read straight into the buffer that is returned, one byte longer than expected so that the
  // end of the file shows without growing it: the content is never copied on the way (a caller
  // holding a key can wipe it), and it is reallocated only if the file grows while it is read.
  std::string data;
  if (expected + 1 >= k_huge_buffer) {
    data.reserve(HugeBufferCapacity(expected + 1));
    AdviseHugePages(data.data(), data.capacity());
  }
  data.resize(std::min(expected + 1, limit));
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled > max_size) return Failf("read {}: file is larger than {} bytes", path, max_size);
      data.resize(std::min(std::max<size_t>(data.size() * 2, k_read_chunk), limit));
    }
    TRY_ASSIGN(size_t n, ReadSome(fd_value, data.data() + filled, data.size() - filled, path));
    if (n == 0) break;
    filled += n;
  }
  if (filled > max_size) return Failf("read {}: file is larger than {} bytes", path, max_size);
  data.resize(filled);
  return data;
}

namespace {

// Directory part and file name of `path`, the directory "." when there is none.
std::pair<std::string, std::string> split_path(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

void sync_directory(const std::string& dir) {
  // Makes the rename durable. Some file systems refuse fsync on directories; the new file is
  // already in place then, so there is nothing to undo.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace

Result<UniqueFd> OpenRegularFile(const std::string& path, size_t max_size) {
  TRY(RefuseNul("open", path));
  // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a device for its carrier.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error(fmt::format("read {}: not a regular file", path), nullptr, EINVAL));
  }
  if (static_cast<uintmax_t>(st.st_size) > max_size) {
    return Failf("read {}: file is larger than {} bytes", path, max_size);
  }
  return fd;
}

Result<std::string> ReadFile(const std::string& path) {
  return read_limited(path, k_max_read_size);
}

Result<std::string> ReadFile(const std::string& path, size_t max_size) {
  return read_limited(path, max_size);
}

Result<void> WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  TRY(RefuseNul("open", path));
  auto [dir, base] = split_path(path);
  if (base.empty()) return Fail(SysError("open", path, EISDIR));
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + base + ".tmp-XXXXXX";
  // mkostemp creates the file exclusively with mode 0600 and a random unique suffix.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Fail(SysError("open", temp, errno));

  auto fail = [&](Error err) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(SysError("chmod", temp, errno));
  if (auto written = WriteAll(fd.get(), data, temp); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(SysError("sync", temp, errno));
  if (int err = fd.close(); err != 0) return fail(SysError("close", temp, err));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(
        Error(fmt::format("rename {} {}: {}", temp, path, ErrnoText(errno)), nullptr, errno));
  }
  sync_directory(dir);
  return {};
}

Result<void> WriteFileExact(const std::string& path, std::string_view data, mode_t mode) {
  // Created with no more than `mode` allows, and set to exactly `mode` before any byte is written,
  // so the content is never readable under a wider mode than asked for.
  TRY(RefuseNul("open", path));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777));
  if (!fd) return Fail(SysError("open", path, errno));
  if (::fchmod(fd.get(), mode & 07777) != 0) return Fail(SysError("chmod", path, errno));
  TRY(WriteAll(fd.get(), data, path));
  if (int err = fd.close(); err != 0) return Fail(SysError("close", path, err));
  return {};
}

namespace {

// The umask may have removed bits; sets the exact mode on the directory just made (through a
// descriptor, so a swapped-in symbolic link is never followed).
Result<void> set_new_dir_mode(const std::string& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  if (::fchmod(fd.get(), mode & 07777) != 0) return Fail(SysError("chmod", path, errno));
  return {};
}

}  // namespace

Result<void> MakeDirs(const std::string& path_in, mode_t mode) {
  TRY(RefuseNul("mkdir", path_in));
  std::string path = path_in;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }

  // Create the parent first, then this directory.
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    TRY(MakeDirs(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode & 0777) != 0) {
    int err = errno;
    // Someone else may have created it in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, err));
  }
  return set_new_dir_mode(path, mode);
}

Result<void> MakeDirsLeafFirst(const std::string& path, mode_t mode, std::optional<mode_t> umask) {
  TRY(RefuseNul("mkdir", path));
  auto made = [&]() -> Result<void> {
    if (umask && (*umask & mode & 0777) == 0 && (mode & ~mode_t{0777}) == 0) return {};
    return set_new_dir_mode(path, mode);
  };
  if (::mkdir(path.c_str(), mode & 0777) == 0) return made();
  if (errno != ENOENT) return MakeDirs(path, mode);  // there already, or a failure to report
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return MakeDirs(path, mode);
  TRY(MakeDirs(path.substr(0, slash), mode));
  if (::mkdir(path.c_str(), mode & 0777) == 0) return made();
  return MakeDirs(path, mode);
}

std::optional<mode_t> ProcessUmask() {
  auto status = ReadFile("/proc/self/status", 64 * 1024);
  if (!status) return std::nullopt;
  constexpr std::string_view k_field = "\nUmask:";
  const size_t at = status->find(k_field);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + k_field.size();
  while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
  mode_t mask = 0;
  size_t digits = 0;
  for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7' && digits < 4; ++i) {
    mask = mask * 8 + static_cast<mode_t>((*status)[i] - '0');
    ++digits;
  }
  if (digits == 0 || (i < status->size() && (*status)[i] != '\n')) return std::nullopt;
  return mask;
}

Result<std::string> FollowSymlinks(const std::string& path) {
  TRY(RefuseNul("lstat", path));
  constexpr int k_max_links = 40;
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing there (or no directory to hold it): no link to follow; whoever writes the path
      // reports why it cannot.
      if (errno == ENOENT || errno == ENOTDIR) return current;
      return Fail(SysError("lstat", current, errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (hops == k_max_links) return Fail(SysError("readlink", path, ELOOP));
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SysError("readlink", current, errno));
    // Changed between lstat and readlink: look again.
    if (static_cast<size_t>(n) == target.size()) {
      --hops;
      continue;
    }
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return Fail(SysError("readlink", current, ENOENT));
    if (target.front() != '/') target = split_path(current).first + "/" + target;
    current = std::move(target);
  }
}

Result<bool> PathExists(const std::string& path) {
  TRY(RefuseNul("lstat", path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(SysError("lstat", path, errno));
}

}  // namespace tessaline::util
