// The security settings of an image. Every member is omitted from JSON when empty.
#pragma once

#include <string>
#include <vector>

namespace tessaline::shared {

// Where a reader needs a FIPS provider path and the manifest names none.
inline constexpr const char* k_default_fips_provider_path = "/usr/lib/ossl-modules/fips.so";

struct SecurityInfo {
  std::string LandlockPolicyRef;                  // "landlock_policy_ref"
  std::string LandlockTemplate;                   // "landlock_template"
  std::string SeccompProfile;                     // "seccomp_profile"
  std::vector<std::string> CapabilitiesRequired;  // "capabilities_required"
  std::vector<std::string> CapabilitiesDropped;   // "capabilities_dropped"
  std::string SignatureRequirement;               // "signature_requirement"
  std::vector<std::string> TrustedSigners;        // "trusted_signers"
  std::vector<std::string> InaccessiblePaths;     // "inaccessible_paths"
  bool FIPSMode = false;                          // "fips_mode"
  std::string FIPSProviderPath;                   // "fips_provider_path"
  std::string FIPSConfigPath;                     // "fips_config_path"
  std::string FIPSModuleConfig;                   // "fips_module_config"
  std::string CryptoPolicy;                       // "crypto_policy"
  std::string CMVPCertificate;                    // "cmvp_certificate"
  std::vector<std::string> ValidatedAlgorithms;   // "validated_algorithms"

  bool operator==(const SecurityInfo&) const = default;
};

}  // namespace tessaline::shared
