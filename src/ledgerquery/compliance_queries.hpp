// comply check and comply status: the compliance posture of one image and the workloads the
// ledger knows, as text or as the ledger's records.
#pragma once

#include <string_view>

#include "ledger/client.hpp"
#include "ledgerquery/output.hpp"
#include "util/error.hpp"

namespace tessaline::ledgerquery {

// Errors: "compliance check failed: <cause>". Nothing on record: "No compliance data for
// <digest>" on standard error, status 1. The text view has status 0 only when the overall verdict
// is exactly "compliant"; the JSON view always has status 0.
util::Result<Output> CheckCompliance(ledger::Client& client, std::string_view digest, bool json);

// Errors: "failed to list workloads: <cause>". None: "No deployed workloads found.".
util::Result<Output> ListWorkloadCompliance(ledger::Client& client, bool json);

}  // namespace tessaline::ledgerquery
