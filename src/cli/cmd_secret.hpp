// secret: encrypted container secrets.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command SecretCommand();

}  // namespace tessaline::cli
