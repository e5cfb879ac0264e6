// trust: manage the node's trust policy.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command TrustCommand();

}  // namespace tessaline::cli
