/*
 * Reads the deployment trail from the ledger client, either filtered or by CVE, and renders it
 * through the shared EventTable or IndentedJSON. ListAuditEvents builds a filter and resolves
 * --since against the caller's now. It then makes one client call and picks export, JSON or table,
 * in that order.
 */
#include "ledgerquery/audit_queries.hpp"

#include <fmt/format.h>

#include "ledgerquery/ledger_text.hpp"
#include "ledgerquery/since.hpp"
#include "util/columns.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"

namespace tessaline::ledgerquery {

std::string EventTable(const std::vector<ledger::DeploymentEvent>& events) {
  util::ColumnWriter table;
  table.add_row({"TIMESTAMP", "ACTION", "IMAGE", "NODE", "RESULT"});
  for (const ledger::DeploymentEvent& event : events) {
    // Events with an empty name show their digest in the image column instead.
    const std::string& image = event.ImageName.empty() ? event.ImageDigest : event.ImageName;
    // Images over 35 bytes keep 32 and gain "...", so the shown text is 35 bytes before any
    // quoting.
    table.add_row({MinuteText(event.Timestamp), Shown(event.Action),
                   ShownAbbreviated(image, 35, 32, "..."), Shown(event.NodeID),
                   Shown(event.Result)});
  }
  return table.str();
}

util::Result<Output> ListAuditEvents(ledger::Client& client, const AuditListOptions& options,
                                     util::Timestamp now) {
  ledger::DeploymentFilter filter{
      .Action = options.action, .NodeID = options.node, .Limit = options.limit};
  if (!options.since.empty()) {
    // The bound is resolved against the `now` passed in rather than the clock, so the caller
    // decides the reference time.
    auto since = parseSince(options.since, now);
    if (!since) return util::Fail(util::Wrap(since.error(), "invalid --since value"));
    filter.Since = *since;
  }
  auto events = client.ListDeployments(filter);
  if (!events) return util::Fail(util::Wrap(events.error(), "failed to list deployments"));
  if (events->empty()) return Output{.out = "No deployment events found.\n"};

  // Export is checked before `json`, so with both set only the file is written and a count is
  // shown.
  if (!options.export_path.empty()) {
    // Written beside the file and renamed over it: an interrupted export leaves the earlier file
    // whole, and the trail is never readable under a wider mode than 0600.
    if (auto written = util::WriteFileAtomic(options.export_path, IndentedJSON(*events), 0600);
        !written) {
      return util::Fail(util::Wrap(
          written.error(), fmt::format("write audit export {}", util::Quote(options.export_path))));
    }
    return Output{.out = fmt::format("Exported {} audit events to {}\n", events->size(),
                                     options.export_path)};
  }
  if (options.json) return Output{.out = IndentedJSON(*events)};
  return Output{.out = EventTable(*events)};
}

util::Result<Output> SearchAuditEvents(ledger::Client& client, std::string_view cve, bool json) {
  // Rejected before any client call is made.
  if (cve.empty()) return util::Fail(util::Error("--cve is required"));
  auto events = client.SearchDeploymentsByCVE(cve);
  if (!events) return util::Fail(util::Wrap(events.error(), "search failed"));
  if (events->empty()) return Output{.out = fmt::format("No deployments affected by {}\n", cve)};
  // The heading line is written before either view, JSON included.
  Output output{.out = fmt::format("Deployments affected by {}:\n\n", cve)};
  output.out += json ? IndentedJSON(*events) : EventTable(*events);
  return output;
}

}  // namespace tessaline::ledgerquery
