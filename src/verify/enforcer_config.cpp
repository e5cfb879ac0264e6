/*
 * Builds the default setups for a signature enforcer and its two verifiers. The enforcer's mode
 * and node type come from two environment variables read in a fixed order, so the failure action
 * can override the mode. The GnuPG and cosign defaults take their trusted keys and log address
 * from the trust policy.
 */
#include "verify/enforcer_config.hpp"

#include "config/config.hpp"

namespace tessaline::verify {

EnforcerConfig DefaultEnforcerConfig(const config::EnvLookup& environment) {
  EnforcerConfig result;
  result.Mode = k_mode_required;
  result.NodeType = config::k_node_type_production;
  // Read first so the failure action below decides the final mode; for example,
  // TESSALINE_MODE=development with TESSALINE_SIGNATURE_FAILURE_ACTION=reject gives "required"
  // with node type "devnode".
  if (auto mode = environment("TESSALINE_MODE");
      mode && (*mode == "development" || *mode == "devnode")) {
    result.Mode = k_mode_warn;
    result.NodeType = config::k_node_type_devnode;
  }
  // A value other than the three words keeps whatever mode the first step chose.
  if (auto action = environment("TESSALINE_SIGNATURE_FAILURE_ACTION")) {
    if (*action == "reject") {
      result.Mode = k_mode_required;
    } else if (*action == "warn") {
      result.Mode = k_mode_warn;
    } else if (*action == "none") {
      result.Mode = k_mode_none;
    }
  }
  result.RequireCUISignature = true;
  return result;
}

EnforcerConfig AdmissionEnforcerConfig(const config::TrustPolicy& policy) {
  EnforcerConfig result;
  result.TrustPolicy = policy;
  return result;
}

GPGVerifierConfig DefaultGPGVerifierConfig(const config::TrustPolicy& policy,
                                           std::string home_dir) {
  GPGVerifierConfig result;
  result.GPGBinary = "gpg";
  result.HomeDir = std::move(home_dir);
  result.KeyServer = k_default_gpg_key_server;
  result.AutoFetchKeys = false;
  // Only the keys the operator put in the trust policy: the keyring may hold any number of keys
  // that were never meant to sign images.
  result.TrustedKeyIDs = policy.GetGPGFingerprints();
  // With this set, a policy that names no GPG fingerprints trusts no signer at all.
  result.RequireTrustedKeys = true;
  return result;
}

CosignVerifierConfig DefaultCosignVerifierConfig(const config::TrustPolicy& policy) {
  CosignVerifierConfig result;
  result.CosignBinary = "cosign";
  // The policy's log URL is used only alongside its cosign keys; without keys, the built-in Rekor
  // URL is used and TrustedKeys stays empty.
  if (!policy.TrustRoots.CosignKeys.empty()) {
    result.TrustedKeys = policy.TrustRoots.CosignKeys;
    result.RekorURL = policy.TransparencyLog.URL;
  } else {
    result.RekorURL = config::k_default_rekor_url;
  }
  return result;
}

}  // namespace tessaline::verify
