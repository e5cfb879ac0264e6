/*
 * Two EnvLookup builders: one reads the live process environment on every call, the other answers
 * only from a map it owns.
 */
#include "config/environment.hpp"

#include <cstdlib>
#include <utility>

namespace tessaline::config {

EnvLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A variable that is set but empty yields an empty string, not nullopt.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup EnvironmentFrom(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace tessaline::config
