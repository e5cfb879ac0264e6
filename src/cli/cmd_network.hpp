// network: container network bridges.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command NetworkCommand();

}  // namespace tessaline::cli
