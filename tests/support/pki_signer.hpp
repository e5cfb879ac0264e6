// Signs manifests the way the build-side signer does: the digest of the canonical payload (the
// manifest without its top-level "signatures", canonical JSON) for the key's algorithm, signed
// with a test key, as a manifest signature record. Header-only so that it links with whatever
// uses it (it needs the verify and shared packages).
#pragma once

#include <string>
#include <string_view>

#include "json/canonical.hpp"
#include "shared/signature.hpp"
#include "support/pki.hpp"
#include "util/error.hpp"
#include "util/hex.hpp"
#include "util/time.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::testing {

// The digest a signature by `key` covers over the manifest bytes `raw_manifest`.
inline util::Result<std::string> ManifestDigest(std::string_view raw_manifest,
                                                std::string_view algorithm) {
  TRY_ASSIGN(const std::string payload, json::canonicalManifestPayload(raw_manifest, "signatures"));
  return verify::hashForAlgorithm(algorithm, payload);
}

// A local-key or KMS signature record: `key_id` names the key in the trust policy (a local key's
// keyid or fingerprint, or a KMS key URI such as "awskms://...").
inline util::Result<shared::ManifestSignature> SignManifest(std::string_view raw_manifest,
                                                            const TestKey& key,
                                                            std::string key_id) {
  TRY_ASSIGN(const std::string digest, ManifestDigest(raw_manifest, key.algorithm()));
  shared::ManifestSignature signature;
  signature.KeyID = std::move(key_id);
  signature.Algorithm = key.algorithm();
  signature.Sig = util::Base64Encode(key.sign_digest(digest));
  signature.Timestamp = util::Timestamp::now();
  return signature;
}

// A keyless signature record made with the key of the Fulcio leaf `cert`, claiming `issuer` and
// `subject`; the certificate is carried as PEM.
inline util::Result<shared::ManifestSignature> SignManifestKeyless(std::string_view raw_manifest,
                                                                   const TestCertificate& cert,
                                                                   std::string issuer,
                                                                   std::string subject) {
  TRY_ASSIGN(shared::ManifestSignature signature,
             SignManifest(raw_manifest, cert.key(), "fulcio:" + subject));
  signature.Certificate = cert.pem();
  signature.Issuer = std::move(issuer);
  signature.Subject = std::move(subject);
  return signature;
}

// A time-stamp record from the test TSA over `digest`, for authority `authority`.
inline shared::TSATimestamp MakeTSATimestamp(TestPKI& pki, std::string_view digest,
                                             std::string authority = "test-tsa") {
  shared::TSATimestamp record;
  record.Authority = std::move(authority);
  record.URL = "http://tsa.test/";
  record.Token = util::Base64Encode(pki.TimestampToken(digest));
  record.Time = util::Timestamp::now();
  return record;
}

}  // namespace tessaline::testing
