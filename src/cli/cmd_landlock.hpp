// landlock: install or check Landlock policies.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command LandlockCommand();

}  // namespace tessaline::cli
