// The start-up sequence that runs before every handler except version's: configuration, logger,
// directories, trust policy, in that order; the first failure stops the invocation.
#pragma once

#include <memory>

#include "cli/process_state.hpp"
#include "cli/tree.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

util::Result<std::unique_ptr<ProcessState>> RunStartup(const GlobalOptions& globals);

}  // namespace tessaline::cli
