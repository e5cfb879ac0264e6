// Reading environment variables through a replaceable lookup, so that callers (and tests) can
// supply their own environment without touching the process's.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessaline::config {

// The value of a variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
EnvLookup ProcessEnvironment();
// A fixed set of variables.
EnvLookup EnvironmentFrom(std::map<std::string, std::string> variables);

}  // namespace tessaline::config
