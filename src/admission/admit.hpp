// The steps every command that makes a container takes before the container exists: the signature
// check, the FIPS report, the pre-flight checks against the ledger, then building the VoriVev and
// writing the unit. Each command words them its own way; a failure carries the identity of the
// step that failed, so that a caller can map it to its own status or code.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/trust_policy.hpp"
#include "ledger/client.hpp"
#include "logging/logger.hpp"
#include "manifest/read.hpp"
#include "shared/manifest.hpp"
#include "unit/desktop_options.hpp"
#include "unit/generator.hpp"
#include "util/error.hpp"
#include "vorivev/manager.hpp"

namespace tessaline::admission {

// The signature enforcer itself failed ("signature enforcement error: ...").
extern const util::ErrorIdentity ErrSignatureCheck;
// The signature enforcement refused the manifest.
extern const util::ErrorIdentity ErrSignatureRejected;
// A pre-flight check blocked the container.
extern const util::ErrorIdentity ErrPreflightBlocked;
// Building the VoriVev failed ("failed to create vorivev: ...").
extern const util::ErrorIdentity ErrVoriVev;
// Writing the unit failed ("failed to generate unit: ...").
extern const util::ErrorIdentity ErrUnit;

// How much of a FIPS manifest's security section is shown.
enum class FIPSReport {
  None,
  // "FIPS-140-3 mode enabled" alone.
  Brief,
  // That line, then the certificate, crypto policy, algorithms and provider.
  Full,
};

// The caller's texts. Lines are printed with a line feed added.
struct Messages {
  std::string verifying_signature = "Verifying signature...";
  // Put before the enforcer's reason of a refusal.
  std::string rejected_prefix = "cannot create container: ";
  FIPSReport fips = FIPSReport::None;
  // The info record on the default logger for a FIPS manifest (with Brief or Full).
  std::string fips_log = "FIPS-140-3 mode enabled for container";
  // Printed as "WARNING: <text>" after the FIPS report.
  std::vector<std::string> warnings;
  std::string skipping_preflight = "Skipping pre-flight attestation checks (--skip-preflight)";
  // Marks of a passed and of a failed check in the check lines "  <mark> <name>: <message>".
  std::string check_passed = "✓";
  std::string check_failed = "✗";
  // Put after "pre-flight blocked: <reason>".
  std::string blocked_hint;
  // "  ⚠ WARNING: <text>" for each warning of a verdict that did not block.
  bool preflight_warnings = false;
  bool vorivev_created_line = true;
  std::string generating_unit = "Generating systemd unit...";
  bool unit_created_line = true;
};

// What admission uses of the node.
struct Node {
  const config::Config& config;
  const config::TrustPolicy& trust_policy;
  const logging::Logger& logger;
  vorivev::Manager& vorivev;
  unit::Generator& generator;
};

struct Request {
  // The container's ID (the manifest's ID, or the name it is deployed under).
  std::string id;
  bool skip_preflight = false;
  // The pre-flight's ledger client; when null, one for the configured ledger URL with the
  // configured API key and the checks' time-out.
  std::shared_ptr<ledger::Client> ledger;
  // Display, audio and GPU pass-through for the unit; none when null.
  const unit::DesktopOptions* desktop = nullptr;
};

// The steps in order, with their lines on `out` and the verifier's diagnostics on `diagnostics`.
// `payload` is the signed payload of the bytes `manifest` was read from (manifest::Read with
// signed_payload); the signature check takes it as it is, and the record may have been changed
// since (a deploy's name, environment and ports). A pre-flight runs only when the ledger URL is
// set, and is skipped (with its line) on request. Nothing is undone on failure: a VoriVev built
// before the unit failed stays.
util::Result<void> Admit(const Node& node, const shared::TessalineManifest& manifest,
                         const manifest::SignedPayload& payload, const Request& request,
                         const Messages& messages, std::ostream& out, std::ostream& diagnostics);

// The provider a FIPS manifest names, or the default one.
std::string FIPSProviderPath(const shared::TessalineManifest& manifest);

}  // namespace tessaline::admission
