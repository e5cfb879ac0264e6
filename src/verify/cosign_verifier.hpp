// Manifest signatures made with Sigstore's cosign, checked by running `cosign verify-blob` over
// the manifest's canonical payload, against the cosign entries of the trust policy.
#pragma once

#include <string>
#include <vector>

#include "config/trust_policy.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "verify/cosign_verify_result.hpp"
#include "verify/enforcement_context.hpp"

namespace tessaline::verify {

struct CosignVerifierConfig {
  std::string CosignBinary = "cosign";
  std::vector<config::CosignKey> TrustedKeys;
  // Passed as --rekor-url; a key-based check without it skips the log (--insecure-ignore-tlog).
  std::string RekorURL;
  // Where the content, signature and certificate files go; the system temporary directory when
  // empty.
  std::string TempDir;
};

// Whether a signature record was made by cosign: its algorithm is "cosign-ecdsa-p256" or its key
// id begins with "cosign:".
bool IsCosignSignature(const shared::ManifestSignature& signature);

class CosignVerifier {
 public:
  // Whether the executable was found on the search path when the verifier was made.
  bool Available() const { return m_available; }

  // A signature that does not verify is a result with Valid false and Error set. The error side
  // is for a payload or temporary file that could not be made: "failed to canonicalize manifest:
  // %w", "failed to create temp file: %w", "failed to write temp file: %w".
  util::Result<CosignVerifyResult> VerifyManifestSignature(
      const EnforcementContext& context, const shared::TessalineManifest& manifest,
      const shared::ManifestSignature& signature) const;

  const CosignVerifierConfig& config() const { return m_config; }

 private:
  friend CosignVerifier NewCosignVerifier(CosignVerifierConfig config);
  CosignVerifier(CosignVerifierConfig config, std::string binary_path, bool available)
      : m_config(std::move(config)),
        m_binary_path(std::move(binary_path)),
        m_available(available) {}

  util::Result<CosignVerifyResult> verify_key(const EnforcementContext& context,
                                              const std::string& content,
                                              const shared::ManifestSignature& signature) const;
  util::Result<CosignVerifyResult> verify_keyless(const EnforcementContext& context,
                                                  const std::string& content,
                                                  const shared::ManifestSignature& signature) const;

  CosignVerifierConfig m_config;
  std::string m_binary_path;
  bool m_available = false;
};

// Never fails: an executable that is not on the search path only makes Available() false. An empty
// CosignBinary means "cosign".
CosignVerifier NewCosignVerifier(CosignVerifierConfig config);

}  // namespace tessaline::verify
