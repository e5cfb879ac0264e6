// The container lifecycle commands.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

// create, start, stop, restart, status, logs, destroy, list, exec, freeze, thaw and cleanup.
std::vector<Command> ContainerCommands();

}  // namespace tessaline::cli
