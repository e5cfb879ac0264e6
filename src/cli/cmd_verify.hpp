// verify: check a manifest file's or an instance's signature (pre-start handler).
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "instance/instance_spec.hpp"

namespace tessaline::cli {

struct VerifyCommandPaths {
  // Where the instance spec files "<name>.env" live.
  std::string spec_dir = instance::k_default_spec_dir;
};

Command VerifyCommand(VerifyCommandPaths paths = {});

}  // namespace tessaline::cli
