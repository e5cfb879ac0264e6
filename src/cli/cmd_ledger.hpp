// The ledger query and compliance commands.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

// attest, audit, comply and provenance.
std::vector<Command> LedgerCommands();

}  // namespace tessaline::cli
