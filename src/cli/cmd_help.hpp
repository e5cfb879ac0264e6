// help: the help text of any command.
#pragma once

#include "cli/command.hpp"

namespace tessaline::cli {

Command HelpCommand();

}  // namespace tessaline::cli
