// cas: the content-addressable blob store.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command CasCommand();

}  // namespace tessaline::cli
