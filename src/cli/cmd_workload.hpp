// workload: the lifecycle verbs again under one group.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

// The workload group: aliases of the top-level start, stop, status and list built from
// `top_level` (their argument rule, usage silencing and handler, not their local flags).
Command WorkloadCommand(const std::vector<Command>& top_level);

}  // namespace tessaline::cli
