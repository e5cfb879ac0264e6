// version: the build identity.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command VersionCommand();

}  // namespace tessaline::cli
