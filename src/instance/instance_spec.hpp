// Instance spec files: one file per container instance, "<spec dir>/<name>.env", holding
// KEY=VALUE lines that say which manifest, policy, volumes and entrypoint the instance uses.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::instance {

inline constexpr const char* k_default_spec_dir = "/etc/tessaline/containers";
inline constexpr const char* k_spec_suffix = ".env";
// The longest line a spec file may have, line feed excluded.
inline constexpr std::size_t k_max_spec_line = 64 * 1024;
// The largest spec file read.
inline constexpr std::size_t k_max_spec_size = std::size_t{16} << 20;

using InstanceSpec = std::map<std::string, std::string>;

// The path of the instance file of instance `name` in `spec_dir`.
std::string InstanceSpecPath(std::string_view name, std::string_view spec_dir = k_default_spec_dir);

// Decodes spec text; `path` only names the file in errors. Lines are trimmed; empty lines and
// lines starting with "#" are skipped; a value not starting with a quote ends before the first
// " #"; a quoted value loses its matching surrounding quotes and is otherwise kept as written; a
// key given twice keeps its last value. Errors: "<path>:<line>: not a KEY=VALUE line",
// "<path>: read: line too long" (a line over k_max_spec_line bytes).
util::Result<InstanceSpec> ParseInstanceSpec(std::string_view text, std::string_view path);

// Reads and decodes the instance file at `path`. Errors: "instance spec not found: <path>" (no such
// file), "open <path>: <cause>", those of util::OpenRegularFile (not a regular file, larger than
// k_max_spec_size) and those of ParseInstanceSpec.
util::Result<InstanceSpec> loadInstanceSpec(const std::string& path);

}  // namespace tessaline::instance
