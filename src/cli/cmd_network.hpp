// network: container network bridges, through the host's network library script.
#pragma once

#include <memory>

#include "cli/command.hpp"
#include "cli/tree.hpp"

namespace tessaline::cli {

// The script is looked for beside the configuration file named by `globals` among other places.
Command NetworkCommand(const std::shared_ptr<GlobalOptions>& globals);

}  // namespace tessaline::cli
