// The command line of `exec`: which words are the command to run inside the container.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::cli {

// The command words of `exec <id> [--] words...`: `args` are the positional arguments, `dash`
// how many came before "--" (-1 without one). Errors: "container name required", "no command
// specified; use: tessaline exec <name> -- <command>", "no command specified after '--'".
util::Result<std::vector<std::string>> ExecCommandWords(const std::vector<std::string>& args,
                                                        int dash);

}  // namespace tessaline::cli
