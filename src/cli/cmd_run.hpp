// run: the start handler of the template unit.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command RunCommand();

}  // namespace tessaline::cli
