// comply report: a compliance report over the ledger's images as text, HTML, JSON or XCCDF.
#pragma once

#include "cli/command.hpp"

namespace tessaline::cli {

Command ComplyReportCommand();

}  // namespace tessaline::cli
