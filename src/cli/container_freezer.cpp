/*
 * Freezes or thaws a container through the runtime freezer and reports the outcome on `out`. When
 * the runtime reports no change, only a line is printed. Otherwise the event, the audit record and
 * the ledger recording are written before the confirmation line.
 */
#include "cli/container_freezer.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "cli/container_services.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

util::Result<void> SetFrozen(const std::string& manifest_id, bool freeze,
                             const runtime::FreezerOptions& options, const ProcessState& state,
                             std::ostream& out) {
  // Quoted once up front because every branch prints it.
  const std::string shown = util::Quote(manifest_id);
  // `changed` false means the container was already in the requested state. A runtime failure
  // returns here, before anything is printed or logged.
  TRY_ASSIGN(bool changed, runtime::SetFrozen(manifest_id, freeze, options));
  if (!changed) {
    if (freeze) {
      fmt::print(out, "Container {} is already frozen.\n", shown);
    } else {
      fmt::print(out, "Container {} is not frozen.\n", shown);
    }
    return {};
  }
  const char* action = freeze ? "container.freeze" : "container.thaw";
  state.logger.ContainerEvent(action, manifest_id);
  state.logger.Audit(action, "cli", manifest_id, {}, "success", "");
  RecordLifecycle(state, manifest_id, freeze ? "freeze" : "thaw");
  if (freeze) {
    fmt::print(out, "Container {} frozen.\nUse 'tessaline thaw' to resume execution.\n", shown);
  } else {
    fmt::print(out, "Container {} thawed.\n", shown);
  }
  return {};
}

}  // namespace tessaline::cli
