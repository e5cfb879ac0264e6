// manifest: utilities that act on manifest files directly.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command ManifestCommand();

}  // namespace tessaline::cli
