// `deploy`: create and start a container in one step for automation. Progress goes to standard
// error; standard output gets exactly one JSON object, the success object or the error object.
#pragma once

#include <optional>
#include <string>

#include "cli/container_lifecycle.hpp"
#include "cli/process_state.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

struct DeployOptions {
  std::string name;
  std::string manifest;
  std::string env_file;
  std::string port;
  bool skip_preflight = false;
};

// `positional` is the positional manifest ID, if one was given. A failure is reported as the JSON
// error object and returned as "<CODE>: <message>".
util::Result<void> DeployContainer(const std::optional<std::string>& positional,
                                   const DeployOptions& options, const ProcessState& state,
                                   const ContainerIO& io);

// {"code":...,"error":true,"message":...} with <, > and & escaped.
std::string DeployErrorJSON(const std::string& code, const std::string& message);

}  // namespace tessaline::cli
