/*
 * Works in a directory tree through open descriptors only. Every lookup goes through Openat2 with
 * k_resolve_beneath_no_links, so it stays below `dir_fd` and follows no link. MakeDirsBeneath
 * first tries the whole path, then walks it piece by piece, opening each directory with
 * OpenDirBeneath and creating missing ones with MakeDirAt. WriteFileAtomicAt writes a temporary
 * sibling named with random_suffix and renames it over the final name. ReadFileBeneath checks what
 * it opened before handing it to ReadOpenedFile.
 */
#include "util/beneath.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "util/c_string.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/openat2.hpp"

namespace tessaline::util {
namespace {

// O_NOFOLLOW makes the open after mkdirat fail if the new name was swapped for a symbolic link in
// between.
constexpr int k_dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Six bytes from getrandom as hex, so twelve characters; it retries on EINTR and keeps reading
// after a short read until all six bytes are filled.
std::string random_suffix() {
  std::array<unsigned char, 6> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source the name is still unique enough with the pid; the
      // exclusive creation below catches any clash.
      const auto pid = static_cast<unsigned>(::getpid());
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(pid >> i);
      break;
    }
    got += static_cast<size_t>(n);
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

Result<UniqueFd> OpenDirBeneath(int dir_fd, std::string_view relative, std::string_view display) {
  return Openat2(dir_fd, relative, O_RDONLY | O_DIRECTORY, k_resolve_beneath_no_links, 0, display);
}

Result<UniqueFd> MakeDirAt(int dir_fd, std::string_view name_in, mode_t mode,
                           std::string_view display) {
  // Checked before the name becomes a C string, since a NUL would cut it short.
  TRY(RefuseNul("mkdir", name_in));
  const std::string name(name_in);
  // Created as 0700 first, so the directory is never wider than owner-only; fchmod then sets the
  // exact mode, which the umask cannot narrow.
  if (::mkdirat(dir_fd, name.c_str(), 0700) != 0) return Fail(SysError("mkdir", display, errno));
  UniqueFd fd(::openat(dir_fd, name.c_str(), k_dir_flags));
  if (!fd) return Fail(SysError("open", display, errno));
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions: mode 041777
  // becomes 01777.
  if (::fchmod(fd.get(), mode & 07777) != 0) return Fail(SysError("chmod", display, errno));
  return fd;
}

Result<UniqueFd> MakeDirsBeneath(int dir_fd, std::string_view relative, mode_t mode,
                                 std::string_view display) {
  // Fast path: an existing directory is returned at once. Any error other than ENOENT, such as
  // ELOOP from a planted link, fails here with "mkdir" wording and is never walked piece by piece.
  auto whole = OpenDirBeneath(dir_fd, relative, display);
  if (whole || !IsErrno(whole.error(), ENOENT)) {
    if (whole) return whole;
    return Fail(WrapAs(whole.error(),
                       fmt::format("mkdir {}: {}", display, ErrnoText(whole.error().sys_errno()))));
  }
  // A duplicate, so replacing `current` below never touches the caller's descriptor.
  UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return Fail(SysError("open", display, errno));
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
    // "a//b/./c" yields the pieces a, b and c: empty pieces and "." are skipped.
    if (piece.empty() || piece == ".") continue;
    auto next = OpenDirBeneath(current.get(), piece, display);
    // Only a missing piece is created; any other open error falls through and fails.
    if (!next && IsErrno(next.error(), ENOENT)) {
      next = MakeDirAt(current.get(), piece, mode, display);
      // Made meanwhile by someone else: take theirs, as long as it is a directory.
      if (!next && IsErrno(next.error(), EEXIST))
        next = OpenDirBeneath(current.get(), piece, display);
    }
    if (!next) {
      return Fail(WrapAs(
          next.error(), fmt::format("mkdir {}: {}", display, ErrnoText(next.error().sys_errno()))));
    }
    // Each opened directory is the base for the next piece, so earlier pieces are never looked up
    // by path again.
    current = std::move(*next);
  }
  return current;
}

Result<void> WriteFileAtomicAt(int dir_fd, std::string_view name_in, std::string_view data,
                               mode_t mode, std::string_view display) {
  TRY(RefuseNul("open", name_in));
  const std::string name(name_in);
  // Errors name the temporary file beside the final one.
  const size_t slash = display.rfind('/');
  // Display "/srv/x/unit.conf" gives "/srv/x"; a bare "unit.conf" gives ".".
  const std::string dir_display(slash == std::string_view::npos ? std::string_view(".")
                                                                : display.substr(0, slash));
  std::string temp;
  UniqueFd fd;
  // Up to 16 names are tried. Only EEXIST leads to another try; any other error fails at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = "." + name + ".tmp-" + random_suffix();
    fd.reset(
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) {
      return Fail(SysError("open", dir_display + "/" + temp, errno));
    }
  }
  if (!fd) return Fail(SysError("open", dir_display + "/" + temp, EEXIST));
  const std::string shown = dir_display + "/" + temp;
  // Closes and unlinks the temporary file, so a failure leaves nothing behind and `name` keeps its
  // old content.
  auto fail = [&](Error err) -> Result<void> {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return Fail(std::move(err));
  };
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(SysError("chmod", shown, errno));
  if (auto written = WriteAll(fd.get(), data, shown); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(SysError("sync", shown, errno));
  // The close result is checked because a write error can first show up at close.
  if (int err = fd.close(); err != 0) return fail(SysError("close", shown, err));
  // Because the rename swaps the name in one step, readers of `name` see either the old content or
  // the new, never a part.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    return fail(
        Error(fmt::format("rename {} {}: {}", shown, display, ErrnoText(errno)), nullptr, errno));
  }
  (void)::fsync(dir_fd);
  return {};
}

Result<std::string> ReadFileBeneath(int dir_fd, std::string_view relative, size_t max_size,
                                    const std::string& display) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a link anywhere on the path
  // fails.
  TRY_ASSIGN(const UniqueFd fd, Openat2(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                                        k_resolve_beneath_no_links, 0, display));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", display, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SysError("read", display, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error(fmt::format("read {}: not a regular file", display), nullptr, EINVAL));
  }
  // An early refusal based on fstat; ReadOpenedFile enforces the cap again in case the file grows
  // while it is read.
  if (static_cast<uintmax_t>(st.st_size) > max_size) {
    return Failf("read {}: file is larger than {} bytes", display, max_size);
  }
  return ReadOpenedFile(fd.get(), display, max_size);
}

Result<bool> EntryExistsAt(int dir_fd, std::string_view name, std::string_view display) {
  TRY(RefuseNul("lstat", name));
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW a dangling link still counts as existing.
  if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Only ENOENT means absent; ENOTDIR and other errors are returned as failures.
  if (errno == ENOENT) return false;
  return Fail(SysError("lstat", display, errno));
}

}  // namespace tessaline::util
