// audit list and audit search: the deployment trail as an event table, as JSON, or (list only)
// exported to a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/client.hpp"
#include "ledgerquery/output.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::ledgerquery {

struct AuditListOptions {
  // Read by parseSince; empty: no lower bound.
  std::string since;
  std::string action;
  std::string node;
  // 0 or less: no limit.
  int64_t limit = 50;
  // Not empty: the events are written to this file instead of being shown (before `json`).
  std::string export_path;
  bool json = false;
};

// Errors: "invalid --since value: <cause>", "failed to list deployments: <cause>",
// "encode audit export: <cause>", "write audit export \"<path>\": <cause>". No events: "No
// deployment events found." and no file. The export is written whole or not at all, mode 0600.
util::Result<Output> ListAuditEvents(ledger::Client& client, const AuditListOptions& options,
                                     util::Timestamp now);

// Errors: "--cve is required", "search failed: <cause>".
util::Result<Output> SearchAuditEvents(ledger::Client& client, std::string_view cve, bool json);

// TIMESTAMP ACTION IMAGE NODE RESULT, aligned.
std::string EventTable(const std::vector<ledger::DeploymentEvent>& events);

}  // namespace tessaline::ledgerquery
