// The manifest signature verifier: does a manifest carry at least one signature that a party the
// trust policy trusts made over its canonical payload? Keyless (Fulcio certificate) signatures
// with their transparency-log and time-stamp evidence, KMS-key and local-key signatures.
//
// The verifier only evaluates the policy: it reads the files the policy names at every call and
// caches nothing, never talks to a key-management service, and goes to the network only to look
// up a transparency-log entry that a keyless signature names but does not carry while the policy
// requires the log. It holds no mutable state, so one verifier may serve several threads as long
// as the policy does not change meanwhile.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "config/trust_policy.hpp"
#include "manifest/read.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "util/time.hpp"
#include "verify/manifest_payload.hpp"
#include "verify/public_key.hpp"
#include "verify/rekor.hpp"
#include "verify/verify_result.hpp"

namespace tessaline::verify {

struct VerifierOptions {
  // Where the per-signature "[verify-debug]" lines go; standard error when null.
  std::ostream* diagnostics = nullptr;
  // The clock certificate validity is judged by; the system clock when empty.
  std::function<util::Timestamp()> now;
};

class Verifier {
 public:
  // `policy` must outlive the verifier.
  explicit Verifier(const config::TrustPolicy& policy, VerifierOptions options = {});

  // Checks the signatures of `manifest` over `payload`, the signed payload of the bytes it was
  // read from (manifest::Read with signed_payload). Every failure is reported in the result (Valid
  // false, Error set); the error side is never used.
  util::Result<VerifyResult> VerifyV2(const shared::TessalineManifest& manifest,
                                      const manifest::SignedPayload& payload) const;
  // The same for a record without a reading, over manifestCanonicalBytes(manifest).
  util::Result<VerifyResult> VerifyV2(const shared::TessalineManifest& manifest) const;

  // One signature against `digest`, the hash of the canonical payload for its algorithm.
  VerifyResult verifySignature(const shared::ManifestSignature& signature,
                               std::string_view digest) const;
  VerifyResult verifyKeylessSignature(const shared::ManifestSignature& signature,
                                      std::string_view digest, VerifyResult result) const;
  VerifyResult verifyKMSSignature(const shared::ManifestSignature& signature,
                                  std::string_view digest, VerifyResult result) const;
  VerifyResult verifyLocalSignature(const shared::ManifestSignature& signature,
                                    std::string_view digest, VerifyResult result) const;

  // Validity period (with the time-stamp grace for an expired certificate), identity binding and
  // chain to the identity's Fulcio root bundle.
  util::Result<void> verifyCertificate(const shared::ManifestSignature& signature,
                                       const config::OIDCIdentity& identity,
                                       std::string_view digest) const;

  // The signature's transparency-log entry (carried, or looked up by its index) checked against
  // the log key of the policy.
  util::Result<rekorResult> verifyRekorEntry(const shared::ManifestSignature& signature,
                                             std::string_view digest) const;
  util::Result<PublicKey> loadRekorPublicKey() const;
  util::Result<shared::RekorBundle> fetchRekorBundle(
      const shared::ManifestSignature& signature) const;

  // The time-stamp record checked against the policy's TSA roots; the generation time stated by
  // the verified token.
  util::Result<util::Timestamp> verifyTSATimestamp(
      const std::optional<shared::TSATimestamp>& record, std::string_view digest) const;

 private:
  // VerifyV2 over the payload `canonical` gives, asked for only when there are signatures.
  util::Result<VerifyResult> verify_over(
      const shared::TessalineManifest& manifest,
      const std::function<util::Result<CanonicalBytes>()>& canonical) const;
  util::Timestamp now() const;
  // Keyless step 6 and the optional time-stamp of the other branches.
  void apply_timestamp(const shared::ManifestSignature& signature, std::string_view digest,
                       VerifyResult& result) const;

  const config::TrustPolicy* m_policy;
  VerifierOptions m_options;
};

Verifier NewVerifier(const config::TrustPolicy& policy, VerifierOptions options = {});

}  // namespace tessaline::verify
