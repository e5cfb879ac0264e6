// The built-in policy used when no policy file is found for an instance.
#pragma once

#include "landlock/policy.hpp"

namespace tessaline::landlock {

// Read-mostly: executes and reads from the system directories, writes only under /tmp and the
// scratch directory.
Policy Default();

}  // namespace tessaline::landlock
