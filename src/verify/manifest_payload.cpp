/*
 * Builds the canonical signed-payload bytes of a manifest and hashes them. PayloadCanonicalBytes
 * shares the text that a manifest reading already produced, along with its SHA-256.
 * manifestCanonicalBytes derives the text either from the raw JSON or from a re-encoded copy
 * without signatures. digest reuses the known SHA-256 when the algorithm is SHA-256.
 */
#include "verify/manifest_payload.hpp"

#include <utility>

#include "json/canonical.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::verify {

std::string CanonicalBytes::digest(std::string_view algorithm) const {
  // The stored SHA-256 is reused only when one was supplied and the algorithm names SHA-256; any
  // other case hashes the whole text again.
  if (!m_sha256.empty() && DigestIsSha256(algorithm)) return m_sha256;
  return hashForAlgorithm(algorithm, *m_text);
}

util::Result<CanonicalBytes> PayloadCanonicalBytes(const manifest::SignedPayload& payload) {
  if (!payload.text()) return util::Fail(payload.text().error());
  return CanonicalBytes(payload.shared_text(), payload.sha256());
}

util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest) {
  if (!manifest.RawJSON.empty()) {
    TRY_ASSIGN(std::string payload, json::canonicalManifestPayload(manifest.RawJSON, "signatures"));
    return CanonicalBytes(std::move(payload));
  }
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  auto canonical = json::CanonicalizeJSON(copy.marshal_json());
  if (!canonical) {
    return util::Fail(util::Wrap(std::move(canonical).error(), "failed to canonicalize manifest"));
  }
  return CanonicalBytes(std::move(*canonical));
}

}  // namespace tessaline::verify
