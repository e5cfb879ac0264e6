/*
 * Checks a manifest's signatures against the trust policy. verify_over computes the canonical
 * bytes once, hashes them with each signature's algorithm, and hands each signature to
 * verifySignature, which picks the keyless, KMS or local path. Each path first finds a matching
 * trust root in the policy, then loads key material from the configured file and checks the
 * signature. Optional RFC 3161 time-stamp and transparency-log evidence is recorded on the result.
 * The manifest is valid when at least one signature is, and the first valid signature supplies the
 * reported details.
 */
#include "verify/verifier.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <iostream>
#include <utility>

#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
#include "verify/certificate.hpp"
#include "verify/manifest_payload.hpp"
#include "verify/pem.hpp"
#include "verify/signature_check.hpp"
#include "verify/timestamp_token.hpp"

namespace tessaline::verify {

namespace {

struct KMSScheme {
  std::string_view prefix;
  std::string_view provider;
};

// Prefixes are tried in order with starts_with, and the first match names the provider. A key id
// that matches none is not treated as a KMS key.
constexpr std::array<KMSScheme, 4> k_kms_schemes = {{{"awskms://", "aws"},
                                                     {"gcpkms://", "gcp"},
                                                     {"azurekms://", "azure"},
                                                     {"hashivault://", "hashivault"}}};

std::string_view kms_provider(std::string_view key_id) {
  for (const KMSScheme& scheme : k_kms_schemes) {
    if (key_id.starts_with(scheme.prefix)) return scheme.provider;
  }
  return {};
}

// Keeps the fields already filled in, such as type, key id and identity, on the failed result, so
// the caller can still report them.
VerifyResult failed(VerifyResult result, util::Error error) {
  result.Valid = false;
  result.Error = std::move(error);
  return result;
}

template <typename... Args>
VerifyResult failedf(VerifyResult result, fmt::format_string<Args...> format, Args&&... args) {
  return failed(std::move(result), util::Errorf(format, std::forward<Args>(args)...));
}

// An unanchored RE2 search; a pattern that does not compile matches nothing.
bool subject_matches(const std::string& pattern, const std::string& subject) {
  // Logging is turned off so a bad pattern prints nothing to the RE2 log. PartialMatch is
  // unanchored: a pattern "ci" matches any subject containing "ci" unless the pattern uses ^ and
  // $.
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 regex(pattern, options);
  return regex.ok() && RE2::PartialMatch(subject, regex);
}

}  // namespace

// Only the address of `policy` is stored and read on every check, so the policy must outlive the
// Verifier.
Verifier::Verifier(const config::TrustPolicy& policy, VerifierOptions options)
    : m_policy(&policy), m_options(std::move(options)) {}

Verifier NewVerifier(const config::TrustPolicy& policy, VerifierOptions options) {
  return Verifier(policy, std::move(options));
}

// An injected clock, when set, replaces the system time in certificate validity checks.
util::Timestamp Verifier::now() const {
  return m_options.now ? m_options.now() : util::Timestamp::now();
}

util::Result<VerifyResult> Verifier::VerifyV2(const shared::TessalineManifest& manifest,
                                              const manifest::SignedPayload& payload) const {
  // The canonicalizing lambda runs only when the manifest has at least one signature.
  return verify_over(manifest, [&] { return PayloadCanonicalBytes(payload); });
}

util::Result<VerifyResult> Verifier::VerifyV2(const shared::TessalineManifest& manifest) const {
  return verify_over(manifest, [&] { return manifestCanonicalBytes(manifest); });
}

util::Result<VerifyResult> Verifier::verify_over(
    const shared::TessalineManifest& manifest,
    const std::function<util::Result<CanonicalBytes>()>& canonical) const {
  VerifyResult result;
  // Counts every signature on the manifest, whether it verifies or not.
  result.SignaturesChecked = static_cast<int>(manifest.Signatures.size());
  // With no signatures, the outcome depends only on the policy. The result is invalid with an
  // error when signatures are required, and valid with zero valid signatures otherwise.
  if (manifest.Signatures.empty()) {
    if (m_policy->Verification.Required) {
      result.Error = util::Error("manifest has no signatures and signatures are required");
    } else {
      result.Valid = true;
    }
    return result;
  }

  auto payload = canonical();
  if (!payload) {
    result.Error = util::Wrap(std::move(payload).error(), "failed to compute manifest hash");
    return result;
  }

  // Diagnostics go to the injected stream when one is set, otherwise to standard error.
  std::ostream& diagnostics = m_options.diagnostics ? *m_options.diagnostics : std::cerr;
  std::optional<util::Error> last_error;
  for (const shared::ManifestSignature& signature : manifest.Signatures) {
    // The hash comes from each signature's own algorithm, so two signatures over the same bytes
    // can get digests of different lengths, such as 32 and 48 bytes.
    const std::string digest = payload->digest(signature.Algorithm);
    VerifyResult one = verifySignature(signature, digest);
    if (!one.Valid) {
      if (one.Error) {
        // The key id, the algorithm and much of the error come from the signature record.
        diagnostics << "[verify-debug] keyid= " << util::EscapeControls(signature.KeyID)
                    << " algo= " << util::EscapeControls(signature.Algorithm)
                    << " canonlen= " << payload->size() << " hashlen= " << digest.size()
                    << " err: " << util::EscapeControls(one.Error->message()) << std::endl;
        // Only the last failing signature's error is kept for the result. Earlier errors reach
        // only the diagnostic stream.
        last_error = std::move(one.Error);
      }
      continue;
    }
    ++result.ValidSignatures;
    // Details come from the first valid signature in manifest order; later valid ones only raise
    // ValidSignatures. Example: with three signatures of which the second and third verify,
    // ValidSignatures is 2 and the identity reported is the second one's.
    if (result.ValidSignatures == 1) {
      result.Valid = true;
      result.Type = one.Type;
      result.Identity = one.Identity;
      result.Issuer = one.Issuer;
      result.KeyID = one.KeyID;
      result.Algorithm = one.Algorithm;
      result.Timestamp = one.Timestamp;
      result.TSAVerified = one.TSAVerified;
      result.TSATime = one.TSATime;
      result.RekorVerified = one.RekorVerified;
      result.RekorLogIndex = one.RekorLogIndex;
    }
  }
  if (!result.Valid) {
    // The counted fallback message is used only when no failing signature carried an error.
    result.Error = last_error ? std::move(*last_error)
                              : util::Errorf("no valid signatures found (checked {})",
                                             result.SignaturesChecked);
  }
  return result;
}

// The type is chosen from what the record carries, in this order. Both issuer and subject mean
// keyless. A key id with a known KMS scheme means KMS. Any other non-empty key id means local. A
// record with only one of issuer or subject falls through to the key-id checks.
VerifyResult Verifier::verifySignature(const shared::ManifestSignature& signature,
                                       std::string_view digest) const {
  VerifyResult result;
  result.KeyID = signature.KeyID;
  result.Algorithm = signature.Algorithm;
  if (!signature.Issuer.empty() && !signature.Subject.empty()) {
    result.Type = "keyless";
    return verifyKeylessSignature(signature, digest, std::move(result));
  }
  if (!kms_provider(signature.KeyID).empty()) {
    result.Type = "kms";
    return verifyKMSSignature(signature, digest, std::move(result));
  }
  if (!signature.KeyID.empty()) {
    result.Type = "local";
    return verifyLocalSignature(signature, digest, std::move(result));
  }
  return failedf(std::move(result), "unable to determine signature type");
}

// A failed time-stamp check is not an error: the signature stays valid and TSAVerified stays
// false. TSATime is copied from the record, not from the token's generation time.
void Verifier::apply_timestamp(const shared::ManifestSignature& signature, std::string_view digest,
                               VerifyResult& result) const {
  if (!signature.TSATimestamp) return;
  if (verifyTSATimestamp(signature.TSATimestamp, digest)) {
    result.TSAVerified = true;
    result.TSATime = signature.TSATimestamp->Time;
  }
}

VerifyResult Verifier::verifyKeylessSignature(const shared::ManifestSignature& signature,
                                              std::string_view digest, VerifyResult result) const {
  result.Issuer = signature.Issuer;
  result.Identity = signature.Subject;

  // The first trust root with the same issuer and a matching subject wins. The subject is compared
  // exactly when no regex is set, and searched with the regex otherwise. That root's Fulcio path
  // is what the chain check then uses.
  const config::OIDCIdentity* trusted = nullptr;
  for (const config::OIDCIdentity& identity : m_policy->TrustRoots.OIDCIdentities) {
    if (identity.Issuer != signature.Issuer) continue;
    const bool matches = identity.SubjectRegex.empty()
                             ? identity.Subject == signature.Subject
                             : subject_matches(identity.SubjectRegex, signature.Subject);
    if (matches) {
      trusted = &identity;
      break;
    }
  }
  if (trusted == nullptr) {
    return failedf(std::move(result), "OIDC identity not trusted: issuer={}, subject={}",
                   signature.Issuer, signature.Subject);
  }
  if (signature.Certificate.empty()) {
    return failedf(std::move(result),
                   "keyless signature rejected: no signing certificate present (cannot verify "
                   "identity binding or signature)");
  }
  if (signature.Sig.empty()) {
    return failedf(std::move(result), "keyless signature rejected: no signature bytes present");
  }
  // Certificate validity, identity binding and chain are checked before any log or signature work.
  if (auto verified = verifyCertificate(signature, *trusted, digest); !verified) {
    return failed(std::move(result),
                  util::Wrap(std::move(verified).error(), "certificate verification failed"));
  }
  apply_timestamp(signature, digest, result);

  const bool has_bundle = signature.RekorBundle.has_value();
  // When the log is required, a bundle or a non-zero index must be present and the entry must
  // verify, or the signature fails. When it is not required, a bundle is still checked, and a
  // failed check only leaves RekorVerified false while keeping the record's index. With no bundle
  // at all, a positive index is copied over unverified.
  if (m_policy->TransparencyLog.Required) {
    if (signature.RekorLogIndex == 0 && !has_bundle) {
      return failedf(std::move(result), "rekor log entry required but not present");
    }
    // Without an embedded bundle, verifyRekorEntry fetches the entry by its index from the
    // configured log.
    auto entry = verifyRekorEntry(signature, digest);
    if (!entry) {
      return failed(std::move(result),
                    util::Wrap(std::move(entry).error(), "rekor verification failed"));
    }
    result.RekorVerified = true;
    result.RekorLogIndex = entry->LogIndex;
  } else if (has_bundle) {
    if (auto entry = verifyRekorEntry(signature, digest)) {
      result.RekorVerified = true;
      result.RekorLogIndex = entry->LogIndex;
    } else {
      result.RekorLogIndex = signature.RekorLogIndex;
    }
  } else if (signature.RekorLogIndex > 0) {
    result.RekorLogIndex = signature.RekorLogIndex;
  }

  // The certificate is parsed again here to get the key the digest was signed with.
  auto cert = parseCertificate(signature.Certificate);
  if (!cert) {
    return failed(std::move(result),
                  util::Wrap(std::move(cert).error(), "failed to parse certificate"));
  }
  auto sig = util::Base64Decode(signature.Sig);
  if (!sig) {
    return failed(std::move(result),
                  util::Wrap(std::move(sig).error(), "failed to decode signature"));
  }
  // The key's type and curve must fit the algorithm name, so a certificate whose key differs from
  // the record's algorithm fails here.
  if (auto ok = verifySignatureWithKey(cert->public_key(), signature.Algorithm, digest, *sig);
      !ok) {
    return failed(std::move(result),
                  util::Wrap(std::move(ok).error(), "cryptographic verification failed"));
  }
  result.Valid = true;
  // Only the keyless path sets Timestamp, and only after the cryptographic check succeeds.
  result.Timestamp = true;
  return result;
}

util::Result<void> Verifier::verifyCertificate(const shared::ManifestSignature& signature,
                                               const config::OIDCIdentity& identity,
                                               std::string_view digest) const {
  auto cert = parseCertificate(signature.Certificate);
  if (!cert) return util::Fail(util::Wrap(std::move(cert).error(), "failed to parse certificate"));

  // `reference` is the time the Fulcio chain is judged at: the current time, or the stamped time
  // when the certificate has expired.
  util::Timestamp reference = now();
  const util::Timestamp not_before = cert->not_before();
  const util::Timestamp not_after = cert->not_after();
  // A certificate that is not yet valid is refused outright; only expiry can be overcome by a
  // time-stamp.
  if (reference < not_before) return util::Failf("certificate not yet valid");
  if (reference > not_after) {
    // An expired certificate still counts when a verified time-stamp shows the signature was
    // made while it was valid; that moment is then the time the chain is judged at.
    std::optional<util::Timestamp> stamped;
    if (signature.TSATimestamp) {
      if (auto generated = verifyTSATimestamp(signature.TSATimestamp, digest)) stamped = *generated;
    }
    // The stamped time must fall strictly inside the validity window, so a time equal to
    // not_before or not_after is refused. Example: window 10:00 to 10:10, now 12:00, token at
    // 10:05; the signature passes and the chain is checked at 10:05.
    if (!stamped || !(*stamped > not_before && *stamped < not_after)) {
      return util::Failf("certificate has expired");
    }
    reference = *stamped;
  }

  // The certificate must bind the record's subject and issuer before any chain is considered.
  // Without a configured root path, no keyless signature is accepted.
  TRY(certBindsIdentity(*cert, signature.Subject, signature.Issuer));
  if (identity.FulcioRootPath.empty()) {
    return util::Failf(
        "trusted OIDC identity for issuer {} has no Fulcio root bundle configured "
        "(fulcio_root_path); keyless signatures cannot be validated (fail-closed)",
        util::Quote(identity.Issuer));
  }
  return verifyFulcioChain(*cert, identity.FulcioRootPath, reference);
}

VerifyResult Verifier::verifyKMSSignature(const shared::ManifestSignature& signature,
                                          std::string_view digest, VerifyResult result) const {
  result.Identity = signature.KeyID;
  // The provider is derived again from the key id's scheme. The trust root must match both that
  // provider and the full key id.
  const std::string_view provider = kms_provider(signature.KeyID);
  const config::KMSKey* trusted = nullptr;
  for (const config::KMSKey& key : m_policy->TrustRoots.KMSKeys) {
    if (key.Provider == provider && key.KeyID == signature.KeyID) {
      trusted = &key;
      break;
    }
  }
  if (trusted == nullptr) {
    return failedf(std::move(result), "KMS key not trusted: provider={}, key={}", provider,
                   signature.KeyID);
  }
  const std::string quoted = util::Quote(signature.KeyID);
  if (trusted->PublicKeyPath.empty()) {
    return failedf(std::move(result),
                   "KMS key {} is trusted but has no public_key_path; cannot verify signature "
                   "(fail-closed)",
                   quoted);
  }
  auto key = loadPublicKeyFromFile(trusted->PublicKeyPath);
  if (!key) {
    return failed(std::move(result),
                  util::Wrap(std::move(key).error(),
                             fmt::format("failed to load KMS public key for {}", quoted)));
  }
  // An empty pin skips the fingerprint check. A set pin is normalized, then compared with the
  // SHA-256 fingerprint of the key read from disk, so a replaced key file fails.
  if (!trusted->Fingerprint.empty()) {
    auto fingerprint = publicKeyFingerprintSHA256(*key);
    if (!fingerprint) {
      return failed(std::move(result),
                    util::Wrap(std::move(fingerprint).error(),
                               fmt::format("failed to fingerprint KMS public key for {}", quoted)));
    }
    const std::string pinned = normalizeFingerprint(trusted->Fingerprint);
    if (pinned != *fingerprint) {
      return failedf(std::move(result),
                     "KMS public key fingerprint mismatch for {}: pinned {} but on-disk key is {} "
                     "(fail-closed)",
                     quoted, pinned, *fingerprint);
    }
  }
  auto sig = util::Base64Decode(signature.Sig);
  if (!sig) {
    return failed(std::move(result),
                  util::Wrap(std::move(sig).error(), "failed to decode KMS signature"));
  }
  if (auto ok = verifySignatureWithKey(*key, signature.Algorithm, digest, *sig); !ok) {
    return failed(std::move(result),
                  util::Wrap(std::move(ok).error(), "KMS signature verification failed"));
  }
  // The KMS and local paths check the time-stamp only after the signature verifies, and they never
  // consult the transparency log.
  apply_timestamp(signature, digest, result);
  result.Valid = true;
  return result;
}

VerifyResult Verifier::verifyLocalSignature(const shared::ManifestSignature& signature,
                                            std::string_view digest, VerifyResult result) const {
  result.Identity = signature.KeyID;
  const config::LocalKey* trusted = nullptr;
  for (const config::LocalKey& key : m_policy->TrustRoots.LocalKeys) {
    // A local trust root matches when either its fingerprint or its key id equals the record's key
    // id. The first such root in policy order is used.
    if (key.Fingerprint == signature.KeyID || key.KeyID == signature.KeyID) {
      trusted = &key;
      break;
    }
  }
  if (trusted == nullptr) {
    return failedf(std::move(result), "public key not trusted: {}", signature.KeyID);
  }
  auto data = util::ReadFile(trusted->Path);
  if (!data) {
    return failed(std::move(result),
                  util::Wrap(std::move(data).error(), "failed to read public key"));
  }
  // The key file must decode as PEM, and its block must parse as a PKIX public key.
  auto block = DecodePEMBlock(*data);
  if (!block) return failedf(std::move(result), "failed to decode PEM block");
  auto key = ParsePKIXPublicKey(block->bytes);
  if (!key) {
    return failed(std::move(result),
                  util::Wrap(std::move(key).error(), "failed to parse public key"));
  }
  auto sig = util::Base64Decode(signature.Sig);
  if (!sig) {
    return failed(std::move(result),
                  util::Wrap(std::move(sig).error(), "failed to decode signature"));
  }
  if (auto ok = verifySignatureWithKey(*key, signature.Algorithm, digest, *sig); !ok) {
    return failed(std::move(result),
                  util::Wrap(std::move(ok).error(), "signature verification failed"));
  }
  apply_timestamp(signature, digest, result);
  result.Valid = true;
  return result;
}

util::Result<rekorResult> Verifier::verifyRekorEntry(const shared::ManifestSignature& signature,
                                                     std::string_view digest) const {
  // The log key is loaded before choosing between bundle and fetch, so a missing or non-ECDSA key
  // fails both routes.
  TRY_ASSIGN(const PublicKey key, loadRekorPublicKey());
  // An embedded bundle is always preferred; the network is used only when the record has none.
  if (signature.RekorBundle) return verifyRekorBundle(&*signature.RekorBundle, key, digest);
  auto fetched = fetchRekorBundle(signature);
  if (!fetched) {
    return util::Fail(
        util::Wrap(std::move(fetched).error(), "no offline rekor bundle and live fetch failed"));
  }
  return verifyRekorBundle(&*fetched, key, digest);
}

util::Result<PublicKey> Verifier::loadRekorPublicKey() const {
  const std::string& path = m_policy->TransparencyLog.PublicKeyPath;
  if (path.empty()) {
    return util::Failf(
        "rekor verification requires transparency_log.public_key_path (fail-closed)");
  }
  auto data = util::ReadFile(path);
  if (!data) return util::Fail(util::Wrap(std::move(data).error(), "read rekor public key"));
  auto key = parsePublicKeyPEM(*data);
  if (!key) return util::Fail(util::Wrap(std::move(key).error(), "parse rekor public key"));
  if (!key->is_ecdsa()) return util::Failf("rekor public key is not ECDSA");
  return key;
}

util::Result<shared::RekorBundle> Verifier::fetchRekorBundle(
    const shared::ManifestSignature& signature) const {
  const std::string& url = m_policy->TransparencyLog.URL;
  if (url.empty()) return util::Failf("transparency_log.url not configured");
  // An index of zero or below is never fetched, matching verifyKeylessSignature's treatment of
  // zero as no index.
  if (signature.RekorLogIndex <= 0) {
    return util::Failf("cannot fetch rekor entry without a log index");
  }
  return FetchRekorEntry(url, signature.RekorLogIndex, k_rekor_query_timeout);
}

// Finds the TSA trust root by exact authority name and reads its certificate file as PEM anchors.
// It then base64-decodes the token and passes token, anchors and digest to VerifyTimestampToken.
// Each missing or unreadable piece is an error.
util::Result<util::Timestamp> Verifier::verifyTSATimestamp(
    const std::optional<shared::TSATimestamp>& record, std::string_view digest) const {
  if (!record) return util::Failf("no TSA timestamp present");
  const config::TSARoot* root = nullptr;
  for (const config::TSARoot& candidate : m_policy->TrustRoots.TSARoots) {
    if (candidate.Name == record->Authority) {
      root = &candidate;
      break;
    }
  }
  if (root == nullptr) return util::Failf("TSA authority not trusted: {}", record->Authority);
  if (root->Certificate.empty()) {
    return util::Failf("trusted TSA {} has no root certificate configured (fail-closed)",
                       util::Quote(root->Name));
  }
  auto pem = util::ReadFile(root->Certificate);
  if (!pem) {
    return util::Fail(util::WrapAs(
        pem.error(), fmt::format("read TSA root certificate {}: {}", util::Quote(root->Certificate),
                                 pem.error().message())));
  }
  // Every certificate parsed from the file becomes an anchor, and any of them may end the signer's
  // chain.
  const std::vector<Certificate> anchors = ParsePEMCertificates(*pem);
  if (anchors.empty()) {
    return util::Failf("no valid certificates found in TSA root {}",
                       util::Quote(root->Certificate));
  }
  // An empty token is refused here, before any decoding.
  if (record->Token.empty()) return util::Failf("TSA timestamp has no token (fail-closed)");
  auto token = util::Base64Decode(record->Token);
  if (!token) return util::Fail(util::Wrap(std::move(token).error(), "decode TSA token"));
  return VerifyTimestampToken(*token, anchors, digest);
}

}  // namespace tessaline::verify
