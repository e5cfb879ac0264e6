// How a signature enforcer is set up: the enforcement mode, whose signatures count, the optional
// GnuPG and cosign verifiers, and the audit log.
#pragma once

#include <optional>
#include <string>

#include "config/environment.hpp"
#include "config/trust_policy.hpp"
#include "logging/logger.hpp"
#include "verify/cosign_verifier.hpp"
#include "verify/gpg_verifier.hpp"
#include "verify/verifier.hpp"

namespace tessaline::verify {

// Enforcement modes. Any other text is possible in a configuration and blocks every manifest.
inline constexpr const char* k_mode_required = "required";
inline constexpr const char* k_mode_warn = "warn";
inline constexpr const char* k_mode_none = "none";

struct EnforcerConfig {
  // Empty means "required".
  std::string Mode;
  // Absent: the built-in default policy.
  std::optional<config::TrustPolicy> TrustPolicy;
  // Absent: gpg from the search path with its own keyring, trusting exactly the policy's GPG keys
  // (none trusted when the policy names none).
  std::optional<GPGVerifierConfig> GPGConfig;
  // Absent: cosign from the search path with the policy's cosign entries and log.
  std::optional<CosignVerifierConfig> CosignConfig;
  // Reported in results and audit records; never changes a decision.
  std::string NodeType;
  // Absent: the process's default logger.
  std::optional<logging::Logger> Logger;
  // Non-empty: append an audit record per decision to this file.
  std::string AuditLogPath;
  // In "warn" mode, block unsigned manifests that carry controlled-information labels.
  bool RequireCUISignature = false;

  // The keyring of the default GPG verifier (used only without GPGConfig); empty: gpg's own.
  std::string DefaultGPGHomeDir;
  // Passed to the manifest verifier.
  verify::VerifierOptions VerifierOptions;
};

// Mode and node type from TESSALINE_MODE and TESSALINE_SIGNATURE_FAILURE_ACTION:
//   start with "required" and "production";
//   TESSALINE_MODE exactly "development" or "devnode": "warn" and "devnode";
//   then TESSALINE_SIGNATURE_FAILURE_ACTION "reject", "warn" or "none" gives "required", "warn"
//   or "none" (the node type stays); any other value changes nothing.
// RequireCUISignature is set; everything else is left empty.
EnforcerConfig DefaultEnforcerConfig(
    const config::EnvLookup& environment = config::ProcessEnvironment());

// What the admitting commands (pull, create, deploy, desktop, and the second check before a run)
// pass: mode "required" (left empty), the node's trust policy, default GPG and cosign verifiers,
// no node type, the default logger, no audit log, RequireCUISignature off.
EnforcerConfig AdmissionEnforcerConfig(const config::TrustPolicy& policy);

// The verifiers an enforcer makes when its configuration names none.
GPGVerifierConfig DefaultGPGVerifierConfig(const config::TrustPolicy& policy,
                                           std::string home_dir = {});
CosignVerifierConfig DefaultCosignVerifierConfig(const config::TrustPolicy& policy);

}  // namespace tessaline::verify
