// pull: fetch an image's manifest and blobs into the node's stores.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command PullCommand();

}  // namespace tessaline::cli
