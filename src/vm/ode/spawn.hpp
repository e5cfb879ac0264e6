// Starting a helper program (the desktop's URL opener) without waiting for it.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::vm::ode {

// Starts argv[0] (looked up in PATH) with `argv`, standard input from /dev/null, no signal
// blocked and no descriptor of this process but the standard ones, and returns once it runs;
// a thread of its own reaps it. Errors: the program cannot be found or executed.
util::Result<void> StartDetached(const std::vector<std::string>& argv);

}  // namespace tessaline::vm::ode
