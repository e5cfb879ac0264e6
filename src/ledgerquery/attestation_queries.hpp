// attest show, attest verify and attest list: one ledger lookup each, shown as a text view or,
// with `json`, as the ledger's record.
#pragma once

#include <string_view>

#include "ledger/client.hpp"
#include "ledgerquery/output.hpp"
#include "util/error.hpp"

namespace tessaline::ledgerquery {

// Errors: "failed to fetch attestation: <cause>". Nothing on record: "No attestation found for
// <digest>" on standard error, status 1.
util::Result<Output> ShowAttestation(ledger::Client& client, std::string_view digest, bool json);

// Errors: "verification failed: <cause>". Nothing on record as ShowAttestation. The text view
// ends with "Verification PASSED", or "Verification FAILED[: <error>]" on standard error with
// status 1; the JSON view has status 0 whatever the result says.
util::Result<Output> VerifyAttestation(ledger::Client& client, std::string_view digest, bool json);

// Errors: "failed to list attestations: <cause>". An empty list: "No attestations found.".
util::Result<Output> ListAttestations(ledger::Client& client, std::string_view digest, bool json);

}  // namespace tessaline::ledgerquery
