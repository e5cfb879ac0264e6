#include "verify/manifest_payload.hpp"

#include "verify/canonical_json.hpp"

namespace tessaline::verify {

util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest) {
  if (!manifest.RawJSON.empty()) {
    TRY_ASSIGN(std::string payload, canonicalManifestPayload(manifest.RawJSON, "signatures"));
    return CanonicalBytes(std::move(payload));
  }
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  auto canonical = CanonicalizeJSON(copy.MarshalJSON());
  if (!canonical) {
    return util::Fail(util::Wrap(std::move(canonical).error(), "failed to canonicalize manifest"));
  }
  return CanonicalBytes(std::move(*canonical));
}

}  // namespace tessaline::verify
