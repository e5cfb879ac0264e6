// What `deploy` reads from its caller besides the manifest: an environment file of KEY=VALUE
// lines and one port mapping.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::cli {

// The longest line an environment file may hold.
inline constexpr size_t k_env_file_line_limit = 64 * 1024;
// The largest environment file read.
inline constexpr size_t k_env_file_size_limit = 16 * 1024 * 1024;

// Each line trimmed of surrounding white space; empty lines, lines beginning with "#" and lines
// without "=" skipped; the rest split at the first "=" into a name and a value taken as they are.
// A later line for a name wins. Errors: "line N is longer than 65536 bytes", "line N has an empty
// variable name" (a line beginning with "=").
util::Result<std::map<std::string, std::string>> ParseEnvFile(std::string_view text);
// The file read (regular files only, size-capped) and parsed.
util::Result<std::map<std::string, std::string>> ReadEnvFile(const std::string& path);

struct PortMapping {
  int64_t Host = 0;
  int64_t Container = 0;
};

// "host:container", or "port" for the same number on both sides. Each part is read as a decimal
// integer, optionally signed and after leading white space, from its beginning; what follows the
// digits is ignored. Errors: "invalid host port: <part>", "invalid container port: <part>",
// "invalid port: <text>".
util::Result<PortMapping> ParsePortMapping(std::string_view text);

}  // namespace tessaline::cli
