/*
 * Holds the steps before a container runs: signature enforcement, the FIPS report, pre-flight
 * checks against the ledger, and building the VoriVev and its systemd unit. Each function builds
 * what it needs from the process state or the services given and writes its progress lines to the
 * stream passed in, so the caller chooses where output goes. Outcomes come back as small verdict
 * structs or as util::Result, with a failing step's error wrapped in a prefix naming that step.
 */
#include "cli/container_admission.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <memory>
#include <ostream>

#include "cli/pull_image.hpp"
#include "ledger/client.hpp"
#include "logging/logger.hpp"
#include "preflight/checker.hpp"
#include "preflight/checker_config.hpp"
#include "util/quote.hpp"
#include "verify/enforcer.hpp"
#include "verify/enforcer_config.hpp"

namespace tessaline::cli {

util::Result<SignatureVerdict> EnforceAdmission(const shared::TessalineManifest& manifest,
                                                const ProcessState& state,
                                                std::ostream& diagnostics) {
  verify::EnforcerConfig config = verify::admission_enforcer_config(state.trust_policy);
  // The diagnostics stream goes into the config by address, so it must outlive the enforcer, which
  // lives only for this call.
  config.VerifierOptions.diagnostics = &diagnostics;
  const verify::SignatureEnforcer enforcer = verify::NewSignatureEnforcer(std::move(config));
  auto result = enforcer.EnforceSignature(verify::EnforcementContext::Background(), manifest);
  // Only a failure of the enforcer itself becomes an error; a rejected manifest comes back as a
  // verdict with Allowed false and its reason in Error.
  if (!result) return util::Fail(util::Wrap(result.error(), "signature enforcement error"));
  return SignatureVerdict{result->Allowed, result->Error, result->Warning};
}

std::string FIPSProviderPath(const shared::TessalineManifest& manifest) {
  // An empty provider path in the manifest falls back to k_default_fips_provider.
  return manifest.Security.FIPSProviderPath.empty() ? std::string(k_default_fips_provider)
                                                    : manifest.Security.FIPSProviderPath;
}

void ReportCreateFIPS(const shared::TessalineManifest& manifest, const std::string& container_id,
                      std::ostream& out) {
  const shared::SecurityInfo& security = manifest.Security;
  // A manifest without FIPS mode prints and logs nothing.
  if (!security.FIPSMode) return;
  logging::Default().Info("FIPS-140-3 mode enabled for container", "container", container_id,
                          "cmvp_certificate", security.CMVPCertificate, "crypto_policy",
                          security.CryptoPolicy);
  out << "FIPS-140-3 mode enabled\n";
  if (!security.CMVPCertificate.empty()) {
    // Manifest-supplied text passes through QuoteIfNeeded or EscapeControls before it reaches the
    // output; the algorithms are joined first and escaped as one string.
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
  // The provider counts as verified only when its path is, exactly as written, a key of the
  // manifest's file list; a missing provider is reported and logged but does not stop creation.
  if (manifest.Files.count(provider) != 0) {
    fmt::print(out, "  Provider:         {} (verified in manifest)\n",
               util::QuoteIfNeeded(provider));
  } else {
    fmt::print(out, "  WARNING: FIPS provider {} not found in manifest file list\n",
               util::QuoteIfNeeded(provider));
    logging::Default().Warn("FIPS provider not found in manifest", "provider_path", provider,
                            "container", container_id);
  }
}

PreflightVerdict RunPreflight(const ProcessState& state, const std::string& manifest_id,
                              std::ostream& lines) {
  const preflight::CheckerConfig checks = preflight::ConfigFromNode(state.config.Preflight);
  // The pre-flight's ledger timeout also bounds the HTTP client's requests.
  std::shared_ptr<ledger::Client> client = ledger::NewHTTPClient(
      state.config.LedgerURL, state.config.LedgerAPIKey, checks.LedgerTimeout);
  auto checker = preflight::NewChecker(std::move(client), checks, state.logger);
  const preflight::Result result = checker->Check(manifest_id);
  // Every check is printed, passed or not, before the verdict is formed.
  for (const preflight::Check& check : result.Checks) {
    fmt::print(lines, "  {} {}: {}\n", check.Passed ? "✓" : "✗", check.Name,
               util::EscapeControls(check.Message));
  }
  PreflightVerdict verdict;
  verdict.Blocked = result.Blocked;
  verdict.Warnings = result.Warnings;
  // The reason is the message of the first failing check; the generic text stays only if a blocked
  // result has no failing check. Warnings are copied whether or not the result is blocked.
  if (result.Blocked) {
    verdict.Reason = "one or more checks failed";
    for (const preflight::Check& check : result.Checks) {
      if (!check.Passed) {
        verdict.Reason = check.Message;
        break;
      }
    }
  }
  return verdict;
}

util::Result<void> BuildContainer(ContainerServices& services, const std::string& id,
                                  const shared::TessalineManifest& manifest, std::ostream& out,
                                  bool& unit_failed) {
  // Reset first so the caller reads false both on success and when the VoriVev step fails; it
  // turns true only when unit generation fails.
  unit_failed = false;
  out << "Creating VoriVev...\n";
  // The VoriVev must exist first because its path is handed to the unit generator; a failure here
  // returns before any unit work.
  TRY_WRAP(services.vorivev.Create(id, manifest), "failed to create vorivev");
  const std::string path = services.vorivev.VoriVevPath(id);
  fmt::print(out, "VoriVev created: {}\n", util::QuoteIfNeeded(path));
  out << "Generating systemd unit...\n";
  if (auto generated = services.generator.GenerateV2(manifest, path); !generated) {
    unit_failed = true;
    return util::Fail(util::Wrap(generated.error(), "failed to generate unit"));
  }
  fmt::print(out, "Systemd unit created: {}\n",
             util::QuoteIfNeeded(services.generator.GetPath(manifest.ID)));
  return {};
}

}  // namespace tessaline::cli
