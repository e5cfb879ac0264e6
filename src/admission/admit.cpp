/*
 * Runs the admission steps as a chain of early returns: the signature check, the FIPS report, the
 * caller's warnings, the pre-flight checks and the build. Each TRY returns at the first failure,
 * so no later step runs after a refused signature or a blocked pre-flight. Every failure leaves
 * with one of the five identities, wrapped around the cause where one step called another. Lines
 * go to `out`; only the verifier writes to `diagnostics`.
 */
#include "admission/admit.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <memory>
#include <ostream>

#include "ledger/client.hpp"
#include "preflight/checker.hpp"
#include "preflight/checker_config.hpp"
#include "util/quote.hpp"
#include "verify/enforcer.hpp"
#include "verify/enforcer_config.hpp"

namespace tessaline::admission {

const util::ErrorIdentity ErrSignatureCheck{"signature check failed"};
const util::ErrorIdentity ErrSignatureRejected{"signature rejected"};
const util::ErrorIdentity ErrPreflightBlocked{"pre-flight blocked"};
const util::ErrorIdentity ErrVoriVev{"vorivev not built"};
const util::ErrorIdentity ErrUnit{"unit not written"};

namespace {

// Keeps two outcomes apart: the enforcer failing to run (wrapped as ErrSignatureCheck) and the
// enforcer refusing the manifest (ErrSignatureRejected, the caller's prefix followed by the
// enforcer's reason). A warning with an allowed verdict does not fail; it is printed with control
// characters escaped.
util::Result<void> enforce_signature(const Node& node, const shared::TessalineManifest& manifest,
                                     const manifest::SignedPayload& payload,
                                     const Messages& messages, std::ostream& out,
                                     std::ostream& diagnostics) {
  out << messages.verifying_signature << "\n";
  verify::EnforcerConfig config = verify::AdmissionEnforcerConfig(node.trust_policy);
  // The diagnostics stream is set on the config before NewSignatureEnforcer takes the config by
  // move; a later change would not reach the enforcer.
  config.VerifierOptions.diagnostics = &diagnostics;
  const verify::SignatureEnforcer enforcer = verify::NewSignatureEnforcer(std::move(config));
  auto result =
      enforcer.EnforceSignature(verify::EnforcementContext::background(), manifest, &payload);
  if (!result) {
    return util::Fail(
        util::Wrap(result.error(), "signature enforcement error").with_identity(ErrSignatureCheck));
  }
  if (!result->Allowed) {
    return util::Fail(util::Error(messages.rejected_prefix + result->Error, &ErrSignatureRejected));
  }
  if (!result->Warning.empty()) {
    fmt::print(out, "WARNING: {}\n", util::EscapeControls(result->Warning));
  }
  return {};
}

// Prints nothing unless the manifest has FIPS mode on and the caller asked for a report. Brief
// logs the container ID alone; Full also logs the certificate and policy, then prints a line for
// each non-empty field.
void report_fips(const shared::TessalineManifest& manifest, const std::string& id,
                 const Messages& messages, std::ostream& out) {
  const shared::SecurityInfo& security = manifest.Security;
  if (!security.FIPSMode || messages.fips == FIPSReport::None) return;
  if (messages.fips == FIPSReport::Brief) {
    logging::Default().Info(messages.fips_log, "container", id);
    out << "FIPS-140-3 mode enabled\n";
    return;
  }
  logging::Default().Info(messages.fips_log, "container", id, "cmvp_certificate",
                          security.CMVPCertificate, "crypto_policy", security.CryptoPolicy);
  out << "FIPS-140-3 mode enabled\n";
  if (!security.CMVPCertificate.empty()) {
    fmt::print(out, "  CMVP Certificate: #{}\n", util::QuoteIfNeeded(security.CMVPCertificate));
  }
  if (!security.CryptoPolicy.empty()) {
    fmt::print(out, "  Crypto Policy:    {}\n", util::QuoteIfNeeded(security.CryptoPolicy));
  }
  if (!security.ValidatedAlgorithms.empty()) {
    fmt::print(
        out, "  Algorithms:       {}\n",
        util::EscapeControls(fmt::format("{}", fmt::join(security.ValidatedAlgorithms, ", "))));
  }
  const std::string provider = FIPSProviderPath(manifest);
  // The provider is looked up as an exact key of the manifest's file list; a missing provider is
  // printed and logged as a warning but does not fail admission.
  if (manifest.Files.count(provider) != 0) {
    fmt::print(out, "  Provider:         {} (verified in manifest)\n",
               util::QuoteIfNeeded(provider));
  } else {
    fmt::print(out, "  WARNING: FIPS provider {} not found in manifest file list\n",
               util::QuoteIfNeeded(provider));
    logging::Default().Warn("FIPS provider not found in manifest", "provider_path", provider,
                            "container", id);
  }
}

// The skip request is checked before the ledger URL, so a skip always prints its line, while an
// empty ledger URL returns success with no output at all.
util::Result<void> run_preflight(const Node& node, const Request& request, const Messages& messages,
                                 std::ostream& out) {
  if (request.skip_preflight) {
    out << messages.skipping_preflight << "\n";
    return {};
  }
  if (node.config.LedgerURL.empty()) return {};
  out << "Running pre-flight attestation checks...\n";
  const preflight::CheckerConfig checks = preflight::ConfigFromNode(node.config.Preflight);
  std::shared_ptr<ledger::Client> client = request.ledger;
  if (client == nullptr) {
    client = ledger::NewHTTPClient(node.config.LedgerURL, node.config.LedgerAPIKey,
                                   checks.LedgerTimeout);
  }
  auto checker = preflight::NewChecker(std::move(client), checks, node.logger);
  const preflight::Result result = checker->Check(request.id);
  // Every check line is printed before the verdict is looked at, so a blocked run still shows
  // which checks passed.
  for (const preflight::Check& check : result.Checks) {
    fmt::print(out, "  {} {}: {}\n", check.Passed ? messages.check_passed : messages.check_failed,
               check.Name, util::EscapeControls(check.Message));
  }
  if (result.Blocked) {
    // The reason is the message of the first failed check; the generic text remains only when the
    // verdict blocks with no failed check listed.
    std::string reason = "one or more checks failed";
    for (const preflight::Check& check : result.Checks) {
      if (!check.Passed) {
        reason = check.Message;
        break;
      }
    }
    return util::Fail(
        util::Error("pre-flight blocked: " + reason + messages.blocked_hint, &ErrPreflightBlocked));
  }
  // Reached only when the verdict did not block, so warnings of a blocked verdict are never
  // printed.
  if (messages.preflight_warnings) {
    for (const std::string& warning : result.Warnings) {
      fmt::print(out, "  ⚠ WARNING: {}\n", util::EscapeControls(warning));
    }
  }
  return {};
}

util::Result<void> build(const Node& node, const shared::TessalineManifest& manifest,
                         const Request& request, const Messages& messages, std::ostream& out) {
  out << "Creating VoriVev...\n";
  const std::string path = node.vorivev.vorivev_path(request.id);
  // The unit's question about the root's file system (the ID-mapped mount probe runs a throw-away
  // container) is answered while the root is filled.
  auto prepare = [&](const std::string&) {
    node.generator.prepare_ownership_decision(manifest, path);
  };
  // On failure no unit is generated; on success the VoriVev stays even if the unit step fails
  // next.
  if (auto created = node.vorivev.Create(request.id, manifest, prepare); !created) {
    return util::Fail(
        util::Wrap(created.error(), "failed to create vorivev").with_identity(ErrVoriVev));
  }
  if (messages.vorivev_created_line) {
    fmt::print(out, "VoriVev created: {}\n", util::QuoteIfNeeded(path));
  }
  out << messages.generating_unit << "\n";
  if (auto generated = node.generator.GenerateDesktop(manifest, path, request.desktop);
      !generated) {
    return util::Fail(
        util::Wrap(generated.error(), "failed to generate unit").with_identity(ErrUnit));
  }
  if (messages.unit_created_line) {
    // The unit path is looked up by manifest.ID, while the VoriVev path above comes from
    // request.id.
    fmt::print(out, "Systemd unit created: {}\n",
               util::QuoteIfNeeded(node.generator.GetPath(manifest.ID)));
  }
  return {};
}

}  // namespace

std::string FIPSProviderPath(const shared::TessalineManifest& manifest) {
  // An empty provider path in the manifest falls back to the default constant.
  return manifest.Security.FIPSProviderPath.empty()
             ? std::string(shared::k_default_fips_provider_path)
             : manifest.Security.FIPSProviderPath;
}

util::Result<void> Admit(const Node& node, const shared::TessalineManifest& manifest,
                         const manifest::SignedPayload& payload, const Request& request,
                         const Messages& messages, std::ostream& out, std::ostream& diagnostics) {
  TRY(enforce_signature(node, manifest, payload, messages, out, diagnostics));
  report_fips(manifest, request.id, messages, out);
  // The caller's warnings are printed as given, after the FIPS report and before the pre-flight.
  for (const std::string& warning : messages.warnings) fmt::print(out, "WARNING: {}\n", warning);
  TRY(run_preflight(node, request, messages, out));
  return build(node, manifest, request, messages, out);
}

}  // namespace tessaline::admission
