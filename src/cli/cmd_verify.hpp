// verify: check a manifest file's or an instance's signature (pre-start handler).
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command VerifyCommand();

}  // namespace tessaline::cli
