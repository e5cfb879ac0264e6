// zarududo: named persistent copy-on-write volumes.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

Command ZarudUdoCommand();

}  // namespace tessaline::cli
