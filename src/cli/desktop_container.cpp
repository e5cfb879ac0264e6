/*
 * Creates and starts a desktop container in one call. It passes a compliance gate on the ledger
 * URL, detects the host's display, audio and GPU, loads the signed manifest, runs admission with
 * desktop passthrough options, and then starts the container through the runtime manager. A failed
 * gate also writes deploy's JSON error object to io.out, while later failures are only returned as
 * results. Separate audit records are written for the create and for the start outcome.
 */
#include "cli/desktop_container.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <optional>
#include <ostream>

#include "admission/admit.hpp"
#include "cli/container_deploy.hpp"
#include "cli/container_services.hpp"
#include "cli/ledger_client.hpp"
#include "compliance/gate.hpp"
#include "desktop/container_request.hpp"
#include "desktop/environment.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

// The desktop wording for admission: short pass and fail marks, a brief FIPS report, no preflight
// warnings, and no VoriVev-created or unit-created lines.
admission::Messages desktop_messages() {
  admission::Messages messages;
  messages.verifying_signature = "Verifying signature...";
  messages.rejected_prefix = "cannot create container: ";
  messages.fips = admission::FIPSReport::Brief;
  messages.fips_log = "FIPS-140-3 mode enabled for desktop container";
  messages.skipping_preflight = "Skipping pre-flight checks (--skip-preflight)";
  messages.check_passed = "+";
  messages.check_failed = "x";
  messages.blocked_hint = "\nUse --skip-preflight to override";
  messages.preflight_warnings = false;
  messages.vorivev_created_line = false;
  messages.generating_unit = "Generating systemd unit with desktop passthrough...";
  messages.unit_created_line = false;
  return messages;
}

}  // namespace

util::Result<void> CreateDesktopContainer(const std::string& id, const DesktopFlags& flags,
                                          const ProcessState& state, const ContainerIO& io,
                                          const desktop::Host& host) {
  // A gate failure is reported three ways: a line on err, the JSON error object on out, and a
  // result in deploy's "<CODE>: <message>" form.
  if (auto gate = compliance::CheckEnforce("tessaline", "TESSALINE_LEDGER_URL",
                                           state.config.LedgerURL, std::nullopt);
      !gate) {
    const std::string text = gate.error().message();
    fmt::print(io.err, "compliance_violation=true: {}\n", text);
    io.out << DeployErrorJSON("COMPLIANCE_VIOLATION", text) << "\n";
    return util::Failf("COMPLIANCE_VIOLATION: {}", text);
  }

  // Logged after the gate passes but before detection, so a missing display server still leaves
  // the create event.
  state.logger.ContainerEvent("container.create", id);
  fmt::print(io.out, "Creating desktop container: {}\n", util::QuoteIfNeeded(id));
  io.out << "Detecting desktop environment...\n";
  const desktop::Environment env = desktop::Detect(host);
  fmt::print(io.out, "  Display: {}\n", env.DisplayServer);
  fmt::print(io.out, "  Audio:   {}\n", env.AudioServer);
  fmt::print(io.out, "  GPU:     {} ({} devices)\n", env.GPUAvailable ? "true" : "false",
             env.GPUDevices.size());
  // Checked before any service is built or the manifest loaded. The error ends with a hint from
  // SudoDisplayHint built around the command to rerun.
  if (env.DisplayServer == "none") {
    return util::Failf(
        "no display server detected; desktop containers require Wayland, X11, or WSLg{}",
        desktop::SudoDisplayHint(host, "tessaline desktop " + util::QuoteIfNeeded(id)));
  }

  auto services = NewContainerServices(state.config, io.out);
  TRY_ASSIGN(manifest::Reading reading,
             LoadStoredManifest(services->store, id, {.signed_payload = true}));
  const shared::TessalineManifest& manifest = reading.record;

  std::string protocol;
  // The protocol stays empty when the manifest has no desktop or display section. It goes into
  // ContainerRequest together with the no-audio and no-GPU flags.
  if (manifest.Desktop && manifest.Desktop->Display) protocol = manifest.Desktop->Display->Protocol;
  unit::DesktopOptions desktop_options;
  desktop_options.Env = env;
  desktop_options.Request = desktop::ContainerRequest(env, protocol, flags.no_audio, flags.no_gpu);
  // The request stores the address of the local `desktop_options`, which in turn points at `host`.
  // Both must stay alive until Admit returns.
  desktop_options.host = &host;

  admission::Request request;
  request.id = id;
  request.skip_preflight = flags.skip_preflight;
  // Used only when the ledger URL is set, so the built-in URL never comes into play.
  request.ledger = NewLedgerClient(&state.config, host.lookup_env);
  request.desktop = &desktop_options;
  TRY(admission::Admit(AdmissionNode(state, *services), manifest, *reading.payload, request,
                       desktop_messages(), io.out, io.err));
  // The bind mount count is recomputed from the same request Admit used.
  fmt::print(io.out, "  Bind mounts: {}\n", env.BindMounts(*desktop_options.Request, host).size());
  state.logger.Audit("container.create", "cli", id, {}, "success", "");

  io.out << "Starting container...\n";
  // The start outcome gets its own audit record, separate from the create record above. Unlike
  // StartContainer, no ledger recording is sent here.
  if (auto started = services->manager.Start(id); !started) {
    state.logger.Audit("container.start", "cli", id, {}, "failure", started.error().message());
    // The manager's error already begins with "failed to start container".
    return util::Fail(std::move(started).error());
  }
  state.logger.Audit("container.start", "cli", id, {}, "success", "");
  fmt::print(io.out, "\nDesktop container {} is running.\n", util::QuoteIfNeeded(id));
  return {};
}

}  // namespace tessaline::cli
