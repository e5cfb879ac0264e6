// provenance: an image's provenance graph as a text table, as boxes and arrows, or as JSON.
#pragma once

#include <string>
#include <string_view>

#include "ledger/client.hpp"
#include "ledgerquery/output.hpp"
#include "util/error.hpp"

namespace tessaline::ledgerquery {

enum class ProvenanceView { Text, Graph, JSON };

// "sha256:9f86d081884c7d65…" is "sha256:9f86d081884c": the algorithm, the colon and 12 characters,
// when more than 12 follow the first colon; any other text unchanged.
std::string shortDigest(std::string_view digest);

// Errors: "failed to fetch provenance: <cause>". Nothing on record: "No provenance data for
// <digest>" on standard error, status 1.
util::Result<Output> ShowProvenance(ledger::Client& client, std::string_view digest,
                                    ProvenanceView view);

// The header lines and the NODE KIND DETAIL TIMESTAMP table.
std::string ProvenanceText(const ledger::Provenance& graph);
// One box per node (at least 20 wide; a longer line sticks out), then the edges.
std::string ProvenanceGraph(const ledger::Provenance& graph);

}  // namespace tessaline::ledgerquery
