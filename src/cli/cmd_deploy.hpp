// deploy: create and start a container in one step.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command DeployCommand();

}  // namespace tessaline::cli
