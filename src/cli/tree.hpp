// The tessaline command tree: every command with its use line, help, argument rule and handler.
#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "config/config.hpp"

namespace tessaline::cli {

inline constexpr const char* k_default_config_path = config::k_default_config_path;

// Flags available on every command.
struct GlobalOptions {
  std::string config_path = k_default_config_path;
};

// The root command "tessaline" with the whole tree below it; the global flags fill `globals`.
Command TessalineCommand(const std::shared_ptr<GlobalOptions>& globals);

}  // namespace tessaline::cli
