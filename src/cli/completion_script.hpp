// Shell completion scripts generated from the command tree: sub-commands at every level, each
// command's flags, and file names for flag values and arguments.
#pragma once

#include <string>

#include "cli/command_tree.hpp"

namespace tessaline::cli {

std::string BashCompletion(const CommandTree& tree);
// The bash script loaded through zsh's bashcompinit.
std::string ZshCompletion(const CommandTree& tree);

}  // namespace tessaline::cli
