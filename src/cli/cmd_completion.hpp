// completion: shell completion scripts for the command tree.
#pragma once

#include "cli/command.hpp"

namespace tessaline::cli {

Command CompletionCommand();

}  // namespace tessaline::cli
