// The signature enforcer: may this manifest be pulled, turned into a container or started? It
// tries cosign and GnuPG signatures through the external tools first, falls back to the manifest
// verifier for every other signature, applies the enforcement mode, flags manifests that carry
// controlled-information labels, and optionally appends an audit record per decision.
//
// One enforcer per command invocation; it is not shared between threads.
#pragma once

#include <optional>
#include <string>

#include "config/trust_policy.hpp"
#include "logging/logger.hpp"
#include "manifest/read.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "verify/audit_logger.hpp"
#include "verify/cosign_verifier.hpp"
#include "verify/enforcement_context.hpp"
#include "verify/enforcement_result.hpp"
#include "verify/enforcer_config.hpp"
#include "verify/gpg_verifier.hpp"
#include "verify/verifier.hpp"
#include "verify/verify_result.hpp"

namespace tessaline::verify {

class SignatureEnforcer {
 public:
  // The decision is in Allowed, with Error or Warning text; the error side is never used.
  // Verification runs in every mode, "none" included. `payload`: the signed payload of the bytes
  // the manifest was read from (manifest::Read with signed_payload); when null, the manifest
  // verifier works it out from the record (see Verifier::VerifyV2).
  util::Result<EnforcementResult> EnforceSignature(
      const EnforcementContext& context, const shared::TessalineManifest& manifest,
      const manifest::SignedPayload* payload = nullptr) const;

  // The verification outcome: the first valid cosign signature, else the first valid GPG
  // signature, else the manifest verifier over all signatures. A manifest without signatures is
  // not valid ("manifest has no signatures").
  util::Result<VerifyResult> verifyManifest(const EnforcementContext& context,
                                            const shared::TessalineManifest& manifest,
                                            const manifest::SignedPayload* payload) const;

  const std::string& mode() const { return m_mode; }
  const std::string& node_type() const { return m_node_type; }
  const config::TrustPolicy& trust_policy() const { return m_policy; }
  // Absent when gpg could not be found: GPG signatures are then not tried.
  const std::optional<GPGVerifier>& gpg_verifier() const { return m_gpg; }
  const CosignVerifier& cosign_verifier() const { return m_cosign; }
  bool audit_enabled() const { return m_audit.has_value(); }

 private:
  friend SignatureEnforcer NewSignatureEnforcer(EnforcerConfig config);
  explicit SignatureEnforcer(CosignVerifier cosign) : m_cosign(std::move(cosign)) {}

  const logging::Logger& logger() const;
  // verifyManifest, also giving the first GPG key (fingerprint, else key id) that made a good
  // signature but is not trusted, so a refusal can name it.
  util::Result<VerifyResult> verify_manifest(const EnforcementContext& context,
                                             const shared::TessalineManifest& manifest,
                                             const manifest::SignedPayload* payload,
                                             std::string& untrusted_gpg_key) const;
  void apply_mode(bool cui, std::string_view untrusted_gpg_key, EnforcementResult& result) const;

  std::string m_mode;
  std::string m_node_type;
  bool m_require_cui_signature = false;
  config::TrustPolicy m_policy;
  std::optional<GPGVerifier> m_gpg;
  CosignVerifier m_cosign;
  std::optional<logging::Logger> m_logger;
  std::optional<AuditLogger> m_audit;
  VerifierOptions m_verifier_options;
};

// Never fails: a GPG verifier, cosign executable or audit log that cannot be had is logged and
// left out.
SignatureEnforcer NewSignatureEnforcer(EnforcerConfig config);

// Whether a signature record looks like an OpenPGP signature: its algorithm begins with "pgp-",
// or its sig holds an ASCII-armoured signature header.
bool IsGPGSignature(const shared::ManifestSignature& signature);

}  // namespace tessaline::verify
