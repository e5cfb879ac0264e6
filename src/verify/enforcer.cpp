/*
 * Builds a SignatureEnforcer from its config and makes one decision per manifest. EnforceSignature
 * calls verify_manifest, which tries cosign records through the cosign tool, then GPG records
 * through the GPG verifier, then hands the manifest to the manifest verifier. apply_mode turns the
 * outcome, the manifest's CUI labels and any untrusted GnuPG key into Allowed, Error and Warning.
 * When an audit log was opened, the decision is then appended to it. Logger, verifiers and audit
 * log are fixed at construction, and no call changes a member.
 */
#include "verify/enforcer.hpp"

#include <chrono>
#include <utility>

#include "verify/cui_labels.hpp"

namespace tessaline::verify {
namespace {

// Any sig holding this header is treated as GPG, whatever its algorithm says.
constexpr std::string_view k_pgp_armour_header = "-----BEGIN PGP SIGNATURE-----";

}  // namespace

bool IsGPGSignature(const shared::ManifestSignature& signature) {
  // rfind from position 0 can only match at the start, so this is a prefix test.
  return signature.Algorithm.rfind("pgp-", 0) == 0 ||
         signature.Sig.find(k_pgp_armour_header) != std::string::npos;
}

SignatureEnforcer NewSignatureEnforcer(EnforcerConfig config) {
  // Remembered before the logger is moved away. GPG and cosign availability are logged only to a
  // caller's logger, while the audit-log failure below also reaches the default logger.
  const bool caller_logger = config.Logger.has_value();
  // The policy is settled first because the default cosign and GPG configs are derived from it.
  config::TrustPolicy policy =
      config.TrustPolicy ? std::move(*config.TrustPolicy) : config::DefaultTrustPolicy();

  CosignVerifierConfig cosign_config =
      config.CosignConfig ? std::move(*config.CosignConfig) : DefaultCosignVerifierConfig(policy);
  SignatureEnforcer enforcer(NewCosignVerifier(std::move(cosign_config)));
  enforcer.m_logger = std::move(config.Logger);

  // An explicit GPG config replaces the policy-derived one entirely. Either way, a failure leaves
  // m_gpg empty and GPG records are then skipped.
  if (config.GPGConfig) {
    auto gpg = NewGPGVerifier(std::move(*config.GPGConfig));
    if (gpg) {
      enforcer.m_gpg = std::move(*gpg);
    } else if (caller_logger) {
      enforcer.m_logger->Warn("GPG verifier not available", "error", gpg.error());
    }
  } else {
    auto gpg = NewGPGVerifier(DefaultGPGVerifierConfig(policy, config.DefaultGPGHomeDir));
    if (gpg) {
      enforcer.m_gpg = std::move(*gpg);
    } else if (caller_logger) {
      enforcer.m_logger->Warn("GPG verifier unavailable", "error", gpg.error());
    }
  }

  if (!enforcer.m_cosign.Available() && caller_logger) {
    enforcer.m_logger->Info("Cosign verifier not available (cosign binary not found)");
  }

  if (!config.AuditLogPath.empty()) {
    auto audit = NewAuditLogger(config.AuditLogPath);
    if (audit) {
      enforcer.m_audit = std::move(*audit);
    } else {
      enforcer.logger().Warn("Failed to create audit logger", "error", audit.error());
    }
  }

  // An empty mode falls back to required.
  enforcer.m_mode = config.Mode.empty() ? k_mode_required : std::move(config.Mode);
  enforcer.m_node_type = std::move(config.NodeType);
  enforcer.m_require_cui_signature = config.RequireCUISignature;
  enforcer.m_policy = std::move(policy);
  enforcer.m_verifier_options = std::move(config.VerifierOptions);
  return enforcer;
}

const logging::Logger& SignatureEnforcer::logger() const {
  return m_logger ? *m_logger : logging::Default();
}

util::Result<VerifyResult> SignatureEnforcer::verifyManifest(
    const EnforcementContext& context, const shared::TessalineManifest& manifest,
    const manifest::SignedPayload* payload) const {
  // verifyManifest's callers have no use for the untrusted key, so it is collected into a local
  // that is discarded.
  std::string untrusted_gpg_key;
  return verify_manifest(context, manifest, payload, untrusted_gpg_key);
}

util::Result<VerifyResult> SignatureEnforcer::verify_manifest(
    const EnforcementContext& context, const shared::TessalineManifest& manifest,
    const manifest::SignedPayload* payload, std::string& untrusted_gpg_key) const {
  // Checked before any tool runs, so the verifiers only ever see manifests with at least one
  // record.
  if (manifest.Signatures.empty()) {
    VerifyResult result;
    result.Error = util::Error("manifest has no signatures");
    return result;
  }
  // Counts all records, cosign or not, and is reported even when the first record verified.
  const int checked = static_cast<int>(manifest.Signatures.size());

  if (m_cosign.Available()) {
    for (const shared::ManifestSignature& signature : manifest.Signatures) {
      if (!IsCosignSignature(signature)) continue;
      auto cosign = m_cosign.VerifyManifestSignature(context, manifest, signature);
      // A cosign failure, whether on the error side or an invalid result, only moves on to the
      // next record, and its error never reaches the outcome.
      if (!cosign || !cosign->Valid) continue;
      VerifyResult result;
      result.Valid = true;
      result.Type = "cosign";
      result.Identity = cosign->Identity;
      result.Issuer = cosign->Issuer;
      result.KeyID = cosign->KeyRef;
      result.SignaturesChecked = checked;
      result.ValidSignatures = 1;
      return result;
    }
  }

  if (m_gpg) {
    for (const shared::ManifestSignature& signature : manifest.Signatures) {
      if (!IsGPGSignature(signature)) continue;
      auto gpg = m_gpg->verifyGPGSignature(context, manifest, signature);
      // Only the first untrusted signer is kept; the record itself is still skipped unless it is
      // also Valid.
      if (gpg && gpg->Error && util::Is(*gpg->Error, ErrGPGSignerNotTrusted) &&
          untrusted_gpg_key.empty()) {
        untrusted_gpg_key = gpg->Fingerprint.empty() ? gpg->KeyID : gpg->Fingerprint;
      }
      if (!gpg || !gpg->Valid) continue;
      VerifyResult result;
      result.Valid = true;
      result.Type = "gpg";
      result.Identity = gpg->Fingerprint;
      result.KeyID = gpg->KeyID;
      result.SignaturesChecked = checked;
      result.ValidSignatures = 1;
      return result;
    }
  }

  // Reached only when no cosign or GPG record verified. Its result, valid or not, becomes the
  // outcome, so earlier cosign and GPG errors are not reported.
  const Verifier verifier = NewVerifier(m_policy, m_verifier_options);
  return payload != nullptr ? verifier.VerifyV2(manifest, *payload) : verifier.VerifyV2(manifest);
}

util::Result<EnforcementResult> SignatureEnforcer::EnforceSignature(
    const EnforcementContext& context, const shared::TessalineManifest& manifest,
    const manifest::SignedPayload* payload) const {
  EnforcementResult result;
  result.Mode = m_mode;
  result.NodeType = m_node_type;
  // Computed for every manifest, though it only matters when no signature verified.
  const bool cui = HasCUILabels(manifest);

  std::string untrusted_gpg_key;
  auto outcome = verify_manifest(context, manifest, payload, untrusted_gpg_key);
  // A failure is folded into an invalid outcome carrying the error. The mode still decides, and
  // the error side is never returned.
  if (!outcome) {
    logger().Error("Signature verification failed", "error", outcome.error());
    VerifyResult failed;
    failed.Error = std::move(outcome).error();
    outcome = std::move(failed);
  }
  result.Signed = outcome->Valid;
  result.SignatureType = outcome->Type;
  result.SignerIdentity = outcome->Identity;
  // Moved last, after Signed, SignatureType and SignerIdentity have been copied out of it.
  result.VerifyResult = std::move(*outcome);

  apply_mode(cui, untrusted_gpg_key, result);

  // The record is written after apply_mode, so it holds the final Allowed, Warning and Error.
  if (m_audit) {
    AuditEvent event;
    event.Timestamp = std::chrono::system_clock::now();
    event.ManifestID = manifest.ID;
    event.NodeType = m_node_type;
    event.Mode = m_mode;
    event.Allowed = result.Allowed;
    event.Signed = result.Signed;
    event.SignerID = result.SignerIdentity;
    event.SignerType = result.SignatureType;
    event.Warning = result.Warning;
    event.Error = result.Error;
    event.Compliance = result.ComplianceViolation;
    m_audit->Log(event);
  }
  return result;
}

void SignatureEnforcer::apply_mode(bool cui, std::string_view untrusted_gpg_key,
                                   EnforcementResult& result) const {
  // In required mode a valid signature admits the manifest and anything else rejects it.
  if (m_mode == k_mode_required) {
    if (result.Signed) {
      result.Allowed = true;
      logger().Info("Manifest signature verified", "type", result.SignatureType, "signer",
                    result.SignerIdentity);
      return;
    }
    result.Allowed = false;
    // CUI labels only change the text and set ComplianceViolation; the rejection is the same
    // either way.
    if (cui) {
      result.ComplianceViolation = true;
      result.Error = "COMPLIANCE VIOLATION: Unsigned CUI manifest rejected in ProdMode";
    } else {
      result.Error = "Unsigned manifest rejected in ProdMode";
    }
    // A good GnuPG signature by a key the policy does not list: say which key, so the operator
    // sees what to add (or that someone else signed).
    if (!untrusted_gpg_key.empty()) {
      result.Error +=
          fmt::format(": GnuPG key {} is not in the trust policy's gpg_keys", untrusted_gpg_key);
    }
    logger().Error("Manifest rejected", "reason", result.Error, "cui", cui);
    return;
  }
  // Warn mode admits unsigned manifests, except CUI ones when m_require_cui_signature is set. In
  // that case the compliance warning stays alongside the error.
  if (m_mode == k_mode_warn) {
    if (result.Signed) {
      result.Allowed = true;
      logger().Info("Manifest signature verified (DevMode)", "type", result.SignatureType, "signer",
                    result.SignerIdentity);
      return;
    }
    result.Allowed = true;
    if (cui) {
      result.ComplianceViolation = true;
      result.Warning = "COMPLIANCE WARNING: Unsigned CUI manifest - would be rejected in ProdMode";
      if (m_require_cui_signature) {
        result.Allowed = false;
        result.Error = "COMPLIANCE VIOLATION: CUI manifests require signatures even in DevMode";
      }
    } else {
      result.Warning = "Unsigned manifest allowed in DevMode - would be rejected in ProdMode";
    }
    logger().Warn("Unsigned manifest proceeding", "warning", result.Warning, "cui", cui);
    return;
  }
  // "none" admits everything; any other mode word admits nothing.
  result.Allowed = m_mode == k_mode_none;
}

}  // namespace tessaline::verify
