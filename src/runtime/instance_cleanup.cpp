/*
 * Removes an instance's run-time directory and its .status file after the instance stops, logging
 * failures instead of returning them. The instance name is checked first, so only a single plain
 * path component is ever joined onto the run-time directory.
 */
#include "runtime/instance_cleanup.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tessaline::runtime {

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
    // A directory that is already gone is not reported, so a repeated clean-up stays quiet.
    if (error && error != std::errc::no_such_file_or_directory) {
      logger.Warn("cleanup: failed to remove runtime dir", "instance", instance, "path", dir,
                  "error", error.message());
    }
    (void)::unlink((run_dir + "/" + instance + ".status").c_str());
  } else {
    // A refused name is still logged with the path it would have formed, so the refusal shows in
    // the log.
    logger.Warn("cleanup: failed to remove runtime dir", "instance", instance, "path",
                run_dir + "/" + instance, "error",
                "instance name names no place inside the "
                "run-time directory");
  }
  logger.Info("tessaline cleanup: done", "instance", instance);
}

}  // namespace tessaline::runtime
