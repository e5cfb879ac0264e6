/*
 * Freezes or thaws a running container by writing a digit to the cgroup v2 cgroup.freeze file of
 * its systemd unit. SetFrozen first asks the caller's isRunning callback whether the container is
 * running. It then builds the path with FreezeControlPath and reads the current value. It writes
 * through write_control only when that value differs, so repeated calls change nothing and say so
 * by returning false.
 */
#include "runtime/freezer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "unit/names.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::runtime {

namespace {

// The control file holds a digit and a line feed.
constexpr size_t k_freeze_file_limit = 64;

// Writes the one character to the existing control file (never creating one).
util::Result<void> write_control(const std::string& path, char state) {
  // Without O_CREAT a missing file fails with ENOENT instead of being made, and O_NOFOLLOW refuses
  // a symbolic link in the final component.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  // Exactly one byte must go through; any other return from write is reported as a write failure.
  if (::write(fd.get(), &state, 1) != 1) return util::Fail(util::SysError("write", path, errno));
  return {};
}

}  // namespace

std::string FreezeControlPath(const std::string& cgroup_root, const std::string& manifest_id) {
  return cgroup_root + "/system.slice/" + unit::UnitFileName(manifest_id) + "/cgroup.freeze";
}

util::Result<bool> SetFrozen(const std::string& manifest_id, bool freeze,
                             const FreezerOptions& options) {
  const std::string shown = util::Quote(manifest_id);
  // Checked before touching the cgroup, so a stopped container gets a plain message rather than a
  // missing-file error.
  if (!options.isRunning(manifest_id)) {
    if (freeze) return util::Failf("container {} is not running", shown);
    return util::Failf("container {} is not running (cannot thaw a stopped container)", shown);
  }
  const std::string path = FreezeControlPath(options.cgroupRoot, manifest_id);
  auto current = util::ReadFile(path, k_freeze_file_limit);
  if (!current) {
    std::string message = fmt::format(
        "failed to read cgroup freeze state: {}\nEnsure cgroup v2 is enabled and the container "
        "is running under systemd",
        current.error().message());
    return util::Fail(util::WrapAs(std::move(current).error(), std::move(message)));
  }
  // TrimSpace drops the trailing line feed, so a file holding "1\n" matches "1" and the call
  // returns false without writing.
  const std::string_view value = util::TrimSpace(*current);
  if (value == (freeze ? "1" : "0")) return false;
  if (auto written = write_control(path, freeze ? '1' : '0'); !written) {
    std::string message =
        fmt::format("{}: {}\nEnsure you have root privileges",
                    freeze ? "failed to freeze container" : "failed to thaw container",
                    written.error().message());
    return util::Fail(util::WrapAs(std::move(written).error(), std::move(message)));
  }
  return true;
}

}  // namespace tessaline::runtime
