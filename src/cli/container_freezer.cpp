#include "cli/container_freezer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/container_services.hpp"
#include "unit/names.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::cli {

namespace {

// The control file holds a digit and a line feed.
constexpr size_t k_freeze_file_limit = 64;

std::string trimmed(std::string text) {
  constexpr std::string_view k_space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(k_space);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(k_space);
  return text.substr(first, last - first + 1);
}

// Writes the one character to the existing control file (never creating one).
util::Result<void> write_control(const std::string& path, char state) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  if (::write(fd.get(), &state, 1) != 1) return util::Fail(util::SysError("write", path, errno));
  return {};
}

}  // namespace

std::string FreezeControlPath(const std::string& cgroup_root, const std::string& manifest_id) {
  return cgroup_root + "/system.slice/" + unit::unit_file_name(manifest_id) + "/cgroup.freeze";
}

util::Result<void> SetFrozen(const std::string& manifest_id, bool freeze,
                             const FreezerOptions& options, const ProcessState& state,
                             std::ostream& out) {
  const std::string shown = util::Quote(manifest_id);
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
  const std::string value = trimmed(*current);
  if (freeze && value == "1") {
    fmt::print(out, "Container {} is already frozen.\n", shown);
    return {};
  }
  if (!freeze && value == "0") {
    fmt::print(out, "Container {} is not frozen.\n", shown);
    return {};
  }
  if (auto written = write_control(path, freeze ? '1' : '0'); !written) {
    std::string message =
        fmt::format("{}: {}\nEnsure you have root privileges",
                    freeze ? "failed to freeze container" : "failed to thaw container",
                    written.error().message());
    return util::Fail(util::WrapAs(std::move(written).error(), std::move(message)));
  }
  const char* action = freeze ? "container.freeze" : "container.thaw";
  state.logger.ContainerEvent(action, manifest_id);
  state.logger.Audit(action, "cli", manifest_id, {}, "success", "");
  RecordLifecycle(state, manifest_id, freeze ? "freeze" : "thaw");
  if (freeze) {
    fmt::print(out, "Container {} frozen.\nUse 'tessaline thaw' to resume execution.\n", shown);
  } else {
    fmt::print(out, "Container {} thawed.\n", shown);
  }
  return {};
}

void CleanupInstance(const std::string& instance, const std::string& run_dir,
                     const logging::Logger& logger) {
  logger.Info("tessaline cleanup: start", "instance", instance);
  // The instance name comes from systemd's %i: a name that would lead out of the run-time
  // directory removes nothing.
  const bool contained = !instance.empty() && instance != "." && instance != ".." &&
                         instance.find('/') == std::string::npos &&
                         instance.find('\0') == std::string::npos;
  if (contained) {
    const std::string dir = run_dir + "/" + instance;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      logger.Warn("cleanup: failed to remove runtime dir", "instance", instance, "path", dir,
                  "error", error.message());
    }
    (void)::unlink((run_dir + "/" + instance + ".status").c_str());
  } else {
    logger.Warn("cleanup: failed to remove runtime dir", "instance", instance, "path",
                run_dir + "/" + instance, "error",
                "instance name names no place inside the "
                "run-time directory");
  }
  logger.Info("tessaline cleanup: done", "instance", instance);
}

}  // namespace tessaline::cli
