/*
 * Runs a deploy end to end: the compliance gate, loading the manifest from a file or from the
 * local store, overriding its name, environment and port, admission, and start. Each failure
 * writes a one-line JSON error object to io.out and also returns an error reading "CODE: message",
 * so both a script reading the output and the caller see the same code. Progress lines go to
 * io.err; io.out gets JSON only, ending with an id and a "running" status on success.
 */
#include "cli/container_deploy.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "admission/admit.hpp"
#include "cli/container_services.hpp"
#include "cli/deploy_inputs.hpp"
#include "compliance/gate.hpp"
#include "manifest/os_tree.hpp"
#include "manifest/read.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

struct Failure {
  std::string code;
  std::string message;
};

}  // namespace

std::string DeployErrorJSON(const std::string& code, const std::string& message) {
  // An ordered object keeps the keys in the order set here: code, error, message.
  nlohmann::ordered_json object;
  object["code"] = code;
  object["error"] = true;
  object["message"] = message;
  return util::ToCompactJSON(object, true);
}

util::Result<void> DeployContainer(const std::optional<std::string>& positional,
                                   const DeployOptions& options, const ProcessState& state,
                                   const ContainerIO& io) {
  // Every failure path goes through this, so the JSON line and the returned error always carry the
  // same code and message.
  auto fail = [&](std::string code, std::string message) -> util::Result<void> {
    io.out << DeployErrorJSON(code, message) << "\n";
    return util::Failf("{}: {}", code, message);
  };

  // The compliance gate runs before anything is loaded; a violation is also written to io.err with
  // a "compliance_violation=true" prefix.
  if (auto gate = compliance::CheckEnforce("tessaline", "TESSALINE_LEDGER_URL",
                                           state.config.LedgerURL, std::nullopt);
      !gate) {
    const std::string text = gate.error().message();
    fmt::print(io.err, "compliance_violation=true: {}\n", text);
    return fail("COMPLIANCE_VIOLATION", text);
  }

  // Built before loading because the store lookup of a positional id needs it.
  auto services = NewContainerServices(state.config, io.err);
  // The record is changed below (name, environment, ports); the payload stays that of the bytes.
  manifest::Reading reading;
  std::string id;
  // --manifest takes precedence: when it is given, the positional id is ignored and the id comes
  // from the loaded record.
  if (!options.manifest.empty()) {
    auto loaded = manifest::Load(options.manifest, {.signed_payload = true});
    if (!loaded) {
      return fail("MANIFEST_LOAD", fmt::format("failed to load manifest from {}: {}",
                                               options.manifest, loaded.error().message()));
    }
    reading = std::move(*loaded);
    id = reading.record.ID;
  } else {
    if (!positional) {
      return fail("MISSING_MANIFEST", "provide a manifest-id argument or use --manifest flag");
    }
    id = *positional;
    // A positional id is looked up in the local store, which holds only manifests fetched before.
    auto path = services->store.Get(id);
    if (!path) {
      return fail("MANIFEST_NOT_FOUND",
                  fmt::format("manifest {} not found (run 'tessaline pull' first): {}",
                              util::Quote(id), path.error().message()));
    }
    auto loaded = manifest::Load(*path, {.signed_payload = true});
    if (!loaded) {
      return fail("MANIFEST_LOAD",
                  fmt::format("failed to load manifest: {}", loaded.error().message()));
    }
    reading = std::move(*loaded);
  }
  shared::TessalineManifest& manifest = reading.record;

  // The name override renames both the id used below and the record's ID, so admission, start and
  // the audit all use the new name.
  if (!options.name.empty()) {
    id = options.name;
    manifest.ID = options.name;
  }
  if (!options.env_file.empty()) {
    auto entries = ReadEnvFile(options.env_file);
    if (!entries) {
      return fail("ENV_FILE_ERROR",
                  fmt::format("failed to parse env file: {}", entries.error().message()));
    }
    // Env file entries replace the manifest's values for the same keys and keep all others.
    for (auto& [key, value] : *entries) manifest.Runtime.Env[key] = std::move(value);
  }
  if (!options.port.empty()) {
    auto mapping = ParsePortMapping(options.port);
    if (!mapping) {
      return fail("PORT_ERROR", fmt::format("invalid port mapping {}: {}",
                                            util::Quote(options.port), mapping.error().message()));
    }
    // The mapping is validated either way but added only when the manifest has a Tessaline
    // deployment spec; the protocol is always tcp.
    if (manifest.DeploymentSpecs.Tessaline) {
      shared::PortSpec port;
      port.Host = mapping->Host;
      port.Container = mapping->Container;
      port.Protocol = "tcp";
      manifest.DeploymentSpecs.Tessaline->Network.Ports.push_back(port);
    }
  }

  state.logger.ContainerEvent("container.create", id);
  fmt::print(io.err, "Deploying container: {}\n", util::QuoteIfNeeded(id));
  admission::Messages messages;
  messages.rejected_prefix = "signature verification failed: ";
  // An empty string means no warning applies.
  if (std::string no_usr = manifest::UsrDirectoryWarning(manifest); !no_usr.empty()) {
    messages.warnings.push_back(std::move(no_usr));
  }
  admission::Request request;
  request.id = id;
  request.skip_preflight = options.skip_preflight;
  // Admission gets the edited record together with the payload read from the original bytes; its
  // progress and diagnostics both go to io.err.
  if (auto admitted = admission::Admit(AdmissionNode(state, *services), manifest, *reading.payload,
                                       request, messages, io.err, io.err);
      !admitted) {
    const util::Error& error = admitted.error();
    // The sentinels are tried in this order, and any error matching none of them is reported as
    // VORIVEV_ERROR.
    const char* code = util::Is(error, admission::ErrSignatureCheck)      ? "VERIFY_ERROR"
                       : util::Is(error, admission::ErrSignatureRejected) ? "VERIFY_BLOCKED"
                       : util::Is(error, admission::ErrPreflightBlocked)  ? "PREFLIGHT_BLOCKED"
                       : util::Is(error, admission::ErrUnit)              ? "UNIT_ERROR"
                                                                          : "VORIVEV_ERROR";
    return fail(code, error.message());
  }
  state.logger.Audit("container.create", "cli", id, {}, "success", "");

  fmt::print(io.err, "Starting container: {}\n", util::QuoteIfNeeded(id));
  // A start failure leaves the container created; the audit records the failure before the error
  // is returned.
  if (auto started = services->manager.Start(id); !started) {
    state.logger.Audit("container.start", "cli", id, {}, "failure", started.error().message());
    return fail("START_ERROR",
                fmt::format("created but failed to start: {}", started.error().message()));
  }
  state.logger.Audit("container.start", "cli", id, {}, "success", "");
  RecordLifecycle(state, id, "deploy");
  io.err << "Container deployed successfully.\n";
  // The success object is written only after admission and start have both succeeded and the
  // lifecycle record is made.
  nlohmann::ordered_json success;
  success["id"] = id;
  success["status"] = "running";
  io.out << util::ToCompactJSON(success, true) << "\n";
  return {};
}

}  // namespace tessaline::cli
