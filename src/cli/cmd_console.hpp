// console: a virtual machine's display console.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command ConsoleCommand();

}  // namespace tessaline::cli
