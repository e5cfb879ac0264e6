// The steps `create` and `deploy` share before a container exists: the signature check, the FIPS
// report, the pre-flight checks against the ledger, and building the VoriVev and the unit.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/container_services.hpp"
#include "cli/process_state.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

// The outcome of the signature enforcement with the node's admission settings.
struct SignatureVerdict {
  bool Allowed = false;
  std::string Error;
  std::string Warning;
};

// "signature enforcement error: ..." when the enforcer itself fails; verifier diagnostics go to
// `diagnostics`.
util::Result<SignatureVerdict> EnforceAdmission(const shared::TessalineManifest& manifest,
                                                const ProcessState& state,
                                                std::ostream& diagnostics);

// The FIPS lines of `create` for a manifest with security.fips_mode (nothing otherwise), with the
// notes on the default logger.
void ReportCreateFIPS(const shared::TessalineManifest& manifest, const std::string& container_id,
                      std::ostream& out);

// The provider a FIPS manifest names, or the default one.
std::string FIPSProviderPath(const shared::TessalineManifest& manifest);

struct PreflightVerdict {
  bool Blocked = false;
  // The message of the first check that did not pass, or "one or more checks failed".
  std::string Reason;
  std::vector<std::string> Warnings;
};

// Runs the pre-flight of `manifest_id` against the configured ledger (client and checker built
// from the configuration) and prints every check to `lines` as "  ✓ name: message".
PreflightVerdict RunPreflight(const ProcessState& state, const std::string& manifest_id,
                              std::ostream& lines);

// The VoriVev of `id` and then its unit, with the progress lines on `out`. Errors: "failed to
// create vorivev: ...", "failed to generate unit: ...". `unit_failed` tells the caller which step
// failed.
util::Result<void> BuildContainer(ContainerServices& services, const std::string& id,
                                  const shared::TessalineManifest& manifest, std::ostream& out,
                                  bool& unit_failed);

}  // namespace tessaline::cli
