// desktop: create and start a desktop container.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command DesktopCommand();

}  // namespace tessaline::cli
