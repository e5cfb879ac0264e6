// freeze and thaw through the cgroup v2 freezer of a container's unit, and the post-stop clean-up
// of an instance's run-time files.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "cli/process_state.hpp"
#include "logging/logger.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

inline constexpr const char* k_default_cgroup_root = "/sys/fs/cgroup";
inline constexpr const char* k_default_run_dir = "/run/tessaline";

// <cgroupRoot>/system.slice/tessaline-<sanitized ID>.service/cgroup.freeze
std::string FreezeControlPath(const std::string& cgroup_root, const std::string& manifest_id);

struct FreezerOptions {
  std::string cgroupRoot = k_default_cgroup_root;
  // Whether the container's unit is active (the runtime manager's IsRunning).
  std::function<bool(const std::string& manifest_id)> isRunning;
};

// `freeze` true writes "1", false writes "0" (thaw); nothing is written when the control file
// already says so. Events, audit records and the ledger recording follow a change only.
util::Result<void> SetFrozen(const std::string& manifest_id, bool freeze,
                             const FreezerOptions& options, const ProcessState& state,
                             std::ostream& out);

// Removes <runDir>/<instance> and <runDir>/<instance>.status; failures are only logged.
void CleanupInstance(const std::string& instance, const std::string& run_dir,
                     const logging::Logger& logger);

}  // namespace tessaline::cli
