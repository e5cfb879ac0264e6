// Reading the node configuration: built-in defaults, then the YAML file, then (only when the file
// exists) the TESSALINE_* environment overrides.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/environment.hpp"
#include "util/error.hpp"

namespace tessaline::config {

// Loads the configuration at `path` with the process environment. A missing file gives the
// defaults untouched. Errors: "failed to read config: <cause>", "failed to parse config: <cause>".
util::Result<Config> LoadConfig(const std::string& path);
// As above, reading variables through `env`.
util::Result<Config> LoadConfig(const std::string& path, const EnvLookup& env);

// Decodes YAML `text` over `base`: keys present replace fields, absent keys keep them, unknown
// keys are ignored. The error is the bare decoding failure (without "failed to parse config").
util::Result<Config> ParseConfig(std::string_view text, Config base = {});

// Applies the TESSALINE_* overrides (each only when set and non-empty), including the developer
// extras that TESSALINE_NODE_TYPE=devnode brings.
void ApplyEnvironmentOverrides(Config& config, const EnvLookup& env);

}  // namespace tessaline::config
