// Freezing and thawing a container through the cgroup v2 freezer of its unit.
#pragma once

#include <functional>
#include <string>

#include "util/error.hpp"

namespace tessaline::runtime {

inline constexpr const char* k_default_cgroup_root = "/sys/fs/cgroup";

// <cgroupRoot>/system.slice/tessaline-<sanitized ID>.service/cgroup.freeze
std::string FreezeControlPath(const std::string& cgroup_root, const std::string& manifest_id);

struct FreezerOptions {
  std::string cgroupRoot = k_default_cgroup_root;
  // Whether the container's unit is active (the manager's IsRunning).
  std::function<bool(const std::string& manifest_id)> isRunning;
};

// `freeze` true writes "1" to the existing control file, false writes "0" (thaw). Returns false,
// writing nothing, when the file already says so. Errors: "container "<id>" is not running"
// (thaw: "... (cannot thaw a stopped container)"), "failed to read cgroup freeze state: ...",
// "failed to freeze container: ..." / "failed to thaw container: ...", each with its hint on a
// second line.
util::Result<bool> SetFrozen(const std::string& manifest_id, bool freeze,
                             const FreezerOptions& options);

}  // namespace tessaline::runtime
