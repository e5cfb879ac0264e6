// freeze and thaw: the runtime's freezer, with the command's lines, events, audit records and
// ledger recording.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/process_state.hpp"
#include "runtime/freezer.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

// Events, audit records and the ledger recording follow a change only.
util::Result<void> SetFrozen(const std::string& manifest_id, bool freeze,
                             const runtime::FreezerOptions& options, const ProcessState& state,
                             std::ostream& out);

}  // namespace tessaline::cli
