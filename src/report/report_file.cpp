/*
 * Writes a finished report to a path. The path is first resolved through symbolic links. A
 * directory is refused, and any other non-regular file (a terminal, a pipe) is opened and written
 * in place. A regular or new file goes to WriteFileAtomic with a permission mode chosen here.
 */
#include "report/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::report {

util::Result<void> WriteReportFile(const std::string& path, std::string_view document) {
  // Resolving first makes the later replace act on the file the link names, so the link itself
  // stays in place.
  TRY_ASSIGN(const std::string target, util::FollowSymlinks(path));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return util::Fail(util::SysError("open", path, EISDIR));
    // A stream such as a terminal or a pipe: no file to replace, written as it is.
    util::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return util::Fail(util::SysError("open", path, errno));
    TRY(util::WriteAll(fd.get(), document, path));
    // A close error is reported as a failure rather than dropped.
    if (int err = fd.close(); err != 0) return util::Fail(util::SysError("close", path, err));
    return {};
  }
  mode_t mode = 0;
  if (::stat(target.c_str(), &st) == 0) {
    // An existing file keeps all its permission bits, setuid, setgid and sticky included.
    mode = st.st_mode & 07777;
  } else {
    // A new file gets 0666 less the umask; when the umask can't be read, 022 is assumed, giving
    // 0644.
    mode = 0666 & ~util::ProcessUmask().value_or(022);
  }
  return util::WriteFileAtomic(target, document, mode);
}

}  // namespace tessaline::report
