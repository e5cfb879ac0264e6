// The post-stop clean-up of an instance's run-time files.
#pragma once

#include <string>

#include "logging/logger.hpp"

namespace tessaline::runtime {

inline constexpr const char* k_default_run_dir = "/run/tessaline";

// Removes <runDir>/<instance> and <runDir>/<instance>.status; failures are only logged. An
// instance name that would lead out of the run-time directory removes nothing.
void CleanupInstance(const std::string& instance, const std::string& run_dir,
                     const logging::Logger& logger);

}  // namespace tessaline::runtime
