/*
 * Carries out the per-container commands by building a fresh ContainerServices from the node
 * configuration in each call and driving its manifest store, runtime manager, unit generator and
 * VoriVev manager. Create loads the signed manifest and hands it to admission with this command's
 * messages. Start, stop and restart call the manager and audit its outcome through the local
 * helper. Destroy tears down in the order stop, unit, VoriVev. List merges the stored manifest IDs
 * with the manager's container list. Progress lines go to io.out, and start, stop and destroy are
 * also sent to the ledger through RecordLifecycle.
 */
#include "cli/container_lifecycle.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "admission/admit.hpp"
#include "cli/container_services.hpp"
#include "manifest/os_tree.hpp"
#include "unit/names.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

// The actor written into every audit record of these commands and into the destroy event.
constexpr const char* k_actor = "cli";

// Writes the audit record of a start, stop or restart and hands its outcome back unchanged.
util::Result<void> audited(const ProcessState& state, const char* action, const std::string& id,
                           util::Result<void> outcome) {
  // Both outcomes are audited, and a failure record carries the error message. The outcome itself
  // is handed back, so TRY at the call site still propagates it.
  if (!outcome) {
    state.logger.Audit(action, k_actor, id, {}, "failure", outcome.error().message());
  } else {
    state.logger.Audit(action, k_actor, id, {}, "success", "");
  }
  return outcome;
}

}  // namespace

util::Result<void> CreateContainer(const std::string& id, bool skip_preflight,
                                   const ProcessState& state, const ContainerIO& io) {
  // The event is logged before any work, so it appears even when loading or admission fails. The
  // success audit record follows only a completed admission.
  state.logger.ContainerEvent("container.create", id);
  fmt::print(io.out, "Creating container: {}\n", util::QuoteIfNeeded(id));
  auto services = NewContainerServices(state.config, io.out);
  // `signed_payload` asks for the signed bytes as well, because the payload is dereferenced and
  // passed to Admit below.
  TRY_ASSIGN(manifest::Reading reading,
             LoadStoredManifest(services->store, id, {.signed_payload = true}));
  const shared::TessalineManifest& manifest = reading.record;

  admission::Messages messages;
  messages.verifying_signature = "Verifying signature before container creation...";
  messages.fips = admission::FIPSReport::Full;
  messages.blocked_hint = "\nUse --skip-preflight to override";
  messages.preflight_warnings = true;
  // A non-empty warning from UsrDirectoryWarning is handed to admission with the other messages
  // rather than printed here.
  if (std::string no_usr = manifest::UsrDirectoryWarning(manifest); !no_usr.empty()) {
    messages.warnings.push_back(std::move(no_usr));
  }
  admission::Request request;
  request.id = id;
  request.skip_preflight = skip_preflight;
  // Any admission failure returns here, before the success audit record and the closing message.
  TRY(admission::Admit(AdmissionNode(state, *services), manifest, *reading.payload, request,
                       messages, io.out, io.err));
  state.logger.Audit("container.create", k_actor, id, {}, "success", "");
  fmt::print(io.out, "\nContainer created successfully. Use 'tessaline start {}' to start.\n",
             util::QuoteIfNeeded(id));
  return {};
}

util::Result<void> StartContainer(const std::string& id, const ProcessState& state,
                                  const ContainerIO& io) {
  state.logger.ContainerEvent("container.start", id);
  fmt::print(io.out, "Starting container: {}\n", util::QuoteIfNeeded(id));
  auto services = NewContainerServices(state.config, io.out);
  // A failed start is audited as a failure and returned before the ledger recording.
  TRY(audited(state, "container.start", id, services->manager.Start(id)));
  // A start is recorded in the ledger under the action "deploy", not "start".
  RecordLifecycle(state, id, "deploy");
  io.out << "Container started successfully.\n";
  return {};
}

util::Result<void> StopContainer(const std::string& id, const ProcessState& state,
                                 const ContainerIO& io) {
  state.logger.ContainerEvent("container.stop", id);
  fmt::print(io.out, "Stopping container: {}\n", util::QuoteIfNeeded(id));
  auto services = NewContainerServices(state.config, io.out);
  TRY(audited(state, "container.stop", id, services->manager.Stop(id)));
  RecordLifecycle(state, id, "stop");
  io.out << "Container stopped successfully.\n";
  return {};
}

util::Result<void> RestartContainer(const std::string& id, const ProcessState& state,
                                    const ContainerIO& io) {
  state.logger.ContainerEvent("container.restart", id);
  fmt::print(io.out, "Restarting container: {}\n", util::QuoteIfNeeded(id));
  auto services = NewContainerServices(state.config, io.out);
  // Unlike start and stop, a restart sends no ledger recording.
  TRY(audited(state, "container.restart", id, services->manager.Restart(id)));
  io.out << "Container restarted successfully.\n";
  return {};
}

void ShowContainerStatus(const std::string& id, const ProcessState& state, const ContainerIO& io) {
  auto services = NewContainerServices(state.config, io.out);
  const runtime::StatusResult status = services->manager.Status(id);
  io.out << status.Text;
  auto reading = LoadStoredManifest(services->store, id);
  // A manifest that cannot be loaded is not an error here; only the status text is shown. The FIPS
  // section appears only when FIPSMode is set.
  if (!reading || !reading->record.Security.FIPSMode) return;
  const shared::SecurityInfo& security = reading->record.Security;
  io.out << "\nFIPS-140-3:\n  Mode:         Enabled\n";
  if (!security.CMVPCertificate.empty()) {
    // Fields taken from the manifest pass through QuoteIfNeeded or EscapeControls before they are
    // printed.
    fmt::print(io.out, "  CMVP Cert:    #{}\n", util::QuoteIfNeeded(security.CMVPCertificate));
  }
  if (!security.CryptoPolicy.empty()) {
    fmt::print(io.out, "  Crypto Policy: {}\n", util::QuoteIfNeeded(security.CryptoPolicy));
  }
  fmt::print(io.out, "  Provider:     {}\n",
             util::QuoteIfNeeded(admission::FIPSProviderPath(reading->record)));
  if (!security.ValidatedAlgorithms.empty()) {
    fmt::print(
        io.out, "  Algorithms:   {}\n",
        util::EscapeControls(fmt::format("{}", fmt::join(security.ValidatedAlgorithms, ", "))));
  }
}

util::Result<void> ShowContainerLogs(const std::string& id, int lines, bool follow,
                                     const ProcessState& state, const ContainerIO& io) {
  auto services = NewContainerServices(state.config, io.out);
  // The manager was built writing to io.out, so the log output goes there. Its result is returned
  // unchanged and is not audited.
  return services->manager.Logs(id, lines, follow);
}

util::Result<void> DestroyContainer(const std::string& id, const ProcessState& state,
                                    const ContainerIO& io) {
  // Only the destroy event carries the actor as an event field.
  state.logger.ContainerEvent("container.destroy", id, {{"actor", logging::Value(k_actor)}});
  fmt::print(io.out, "Destroying container: {}\n", util::QuoteIfNeeded(id));
  auto services = NewContainerServices(state.config, io.out);
  // A failed stop or a failed unit removal is printed as a warning and the teardown continues.
  // Only a VoriVev failure ends the command.
  if (services->manager.IsRunning(id)) {
    io.out << "Stopping container...\n";
    if (auto stopped = services->manager.Stop(id); !stopped) {
      fmt::print(io.out, "Warning: failed to stop container: {}\n",
                 util::EscapeControls(stopped.error().message()));
    }
  }
  io.out << "Removing systemd unit...\n";
  if (auto removed = services->generator.Remove(id); !removed) {
    fmt::print(io.out, "Warning: failed to remove unit: {}\n",
               util::EscapeControls(removed.error().message()));
  }
  // A unit still loaded from before its file went away is stopped too.
  (void)services->manager.Stop(id);
  io.out << "Removing VoriVev...\n";
  // A failure is returned wrapped in "failed to destroy vorivev", and no ledger recording is sent.
  TRY_WRAP(services->vorivev.Destroy(id), "failed to destroy vorivev");
  RecordLifecycle(state, id, "destroy");
  io.out << "Container destroyed successfully.\n"
            "Note: Blobs remain in CAS. Use 'tessaline cas cleanup' to remove orphaned blobs.\n";
  return {};
}

namespace {

// An ID starting with "emulated-" gets mode "emulated": "emulated-web" gives "emulated", "web"
// gives "container".
std::string mode_of(const std::string& id) {
  return id.rfind("emulated-", 0) == 0 ? "emulated" : "container";
}

// The ID fills id, name and manifest alike, since list knows containers only by manifest ID.
nlohmann::ordered_json list_element(const std::string& id, const std::string& status, bool running,
                                    bool fips) {
  nlohmann::ordered_json element;
  element["id"] = id;
  element["name"] = id;
  element["status"] = status;
  element["mode"] = mode_of(id);
  element["manifest"] = id;
  element["running"] = running;
  element["fips"] = fips;
  return element;
}

}  // namespace

util::Result<void> ListContainers(const std::string& output, const ProcessState& state,
                                  const ContainerIO& io) {
  auto services = NewContainerServices(state.config, io.out);
  auto ids = services->store.List();
  // A store listing failure is the only error before output. An empty store prints a line and
  // succeeds.
  if (!ids) return util::Fail(util::Wrap(ids.error(), "failed to list manifests"));
  if (ids->empty()) {
    io.out << "No manifests found.\n";
    return {};
  }
  std::vector<runtime::ContainerInfo> containers;
  // A manager listing failure is ignored and treated as no containers, so every manifest then
  // shows as stopped.
  if (auto listed = services->manager.ListContainers(); listed) containers = std::move(*listed);
  std::map<std::string, bool> running;
  // If the manager lists a manifest ID more than once, the later entry's Running value replaces
  // the earlier one.
  for (const runtime::ContainerInfo& info : containers) running[info.ManifestID] = info.Running;
  std::set<std::string> fips;
  for (const std::string& id : *ids) {
    auto reading = LoadStoredManifest(services->store, id);
    // A manifest that fails to load is counted as not FIPS.
    if (reading && reading->record.Security.FIPSMode) fips.insert(id);
  }

  // The JSON lists the manager's containers first, in its order, then every stored ID not yet
  // emitted as "stopped". With the manager reporting {a running} and the store holding {a, b}, the
  // result is a running and b stopped. Containers without a stored manifest still appear.
  if (output == "json") {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    std::set<std::string> emitted;
    for (const runtime::ContainerInfo& info : containers) {
      // A running container shows "running"; otherwise it shows the manager's own status string.
      array.push_back(list_element(info.ManifestID, info.Running ? "running" : info.Status,
                                   info.Running, fips.count(info.ManifestID) != 0));
      // Recording the ID keeps the stored-manifest pass below from listing it a second time.
      emitted.insert(info.ManifestID);
    }
    for (const std::string& id : *ids) {
      if (emitted.count(id) != 0) continue;
      array.push_back(list_element(id, "stopped", false, fips.count(id) != 0));
      emitted.insert(id);
    }
    std::string text;
    // The serializer may throw. The exception is turned into an error result before any of the
    // array is written.
    try {
      text = util::ToCompactJSON(array);
    } catch (const std::exception& e) {
      return util::Failf("failed to marshal workload list: {}", e.what());
    }
    io.out << text << "\n";
    return {};
  }

  // The table covers stored manifests only, unlike the JSON. Its widths 50 + 10 + 6 plus two
  // separating spaces make 68, the length of the rule line.
  fmt::print(io.out, "{:<50} {:<10} {:<6}\n", "MANIFEST", "STATUS", "FIPS");
  io.out << std::string(68, '-') << "\n";
  for (const std::string& id : *ids) {
    auto found = running.find(id);
    // A container listed by the manager but not running prints "stopped" too; the manager's status
    // string is not used in the table.
    const bool is_running = found != running.end() && found->second;
    fmt::print(io.out, "{:<50} {:<10} {:<6}\n", util::QuoteIfNeeded(id),
               is_running ? "running" : "stopped", fips.count(id) != 0 ? "yes" : "");
  }
  return {};
}

}  // namespace tessaline::cli
