/*
 * Checks a volume's source on the host before it is bound: it optionally creates it, confirms it
 * exists, resolves every symbolic link in it, and refuses anything that resolves under a blocked
 * prefix or is not a directory, regular file or socket. Unlike Validate it touches the file
 * system, so its result holds only as of the call.
 */
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "mount/volume.hpp"
#include "util/fs.hpp"
#include "util/path_clean.hpp"
#include "util/quote.hpp"

namespace tessaline::mount {
namespace {

util::Result<std::string> resolve_links(const std::string& path) {
  // realpath writes at most PATH_MAX bytes, so this buffer holds any result; a failure keeps
  // realpath's errno.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return util::Fail(util::SysError("realpath", path, errno));
  }
  return std::string(resolved);
}

const char* blocked_prefix_of(const std::string& path) {
  for (const char* prefix : k_blocked_source_prefixes) {
    if (IsUnderPrefix(path, prefix)) return prefix;
  }
  return nullptr;
}

}  // namespace

util::Result<void> Volume::ValidateSource() const {
  if (Source.find('\0') != std::string::npos) {
    return util::Failf("source path contains a NUL byte: {}", util::Quote(Source));
  }
  const std::string source = util::CleanPath(Source);
  if (CreateSource) {
    // Creation comes before the existence check, so with CreateSource a missing path becomes a
    // directory and then passes the checks below.
    if (auto made = util::MakeDirs(source, k_created_source_mode); !made) {
      return util::Fail(
          util::WrapAs(made.error(), fmt::format("failed to create source directory {}: {}",
                                                 util::Quote(source), made.error().message())));
    }
  }
  struct stat link_info {};
  // lstat finds a dangling link to exist, so such a source fails at resolution with its own
  // message rather than "does not exist".
  if (::lstat(source.c_str(), &link_info) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      return util::Failf("source path does not exist: {} (use create_source to auto-create)",
                         util::Quote(source));
    }
    const util::Error cause = util::SysError("lstat", source, err);
    return util::Fail(util::WrapAs(cause, fmt::format("cannot stat source path {}: {}",
                                                      util::Quote(source), cause.message())));
  }
  // systemd-nspawn follows every link on the way, a link in a parent directory as much as a
  // final one, so the path is resolved whole and what it leads to is what is checked.
  auto resolved = resolve_links(source);
  if (!resolved) {
    return util::Fail(util::WrapAs(resolved.error(),
                                   fmt::format("cannot resolve symlink {}: {}", util::Quote(source),
                                               resolved.error().message())));
  }
  // The resolved path is what is checked: a source "/tmp/x" linking to "/proc/self" is refused
  // although its text passes Validate.
  if (blocked_prefix_of(*resolved) != nullptr) {
    return util::Failf("source symlink {} resolves to blocked path {}", util::Quote(source),
                       util::Quote(*resolved));
  }
  struct stat info {};
  // stat on the resolved path, so the type checked is that of what the links finally lead to.
  if (::stat(resolved->c_str(), &info) != 0) {
    const util::Error cause = util::SysError("stat", *resolved, errno);
    return util::Fail(util::WrapAs(cause, fmt::format("cannot stat source path {}: {}",
                                                      util::Quote(source), cause.message())));
  }
  // Device nodes, FIFOs and any other types are refused.
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode) && !S_ISSOCK(info.st_mode)) {
    return util::Failf("source path {} is not a regular file, directory, or socket",
                       util::Quote(source));
  }
  return {};
}

}  // namespace tessaline::mount
