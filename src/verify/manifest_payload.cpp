#include "verify/manifest_payload.hpp"

#include "verify/canonical_json.hpp"

namespace tessaline::verify {

util::Result<std::string> manifestCanonicalBytes(const shared::TessalineManifest& manifest) {
  if (!manifest.RawJSON.empty()) return canonicalManifestPayload(manifest.RawJSON, "signatures");
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  auto canonical = CanonicalizeJSON(copy.MarshalJSON());
  if (!canonical) {
    return util::Fail(util::Wrap(std::move(canonical).error(), "failed to canonicalize manifest"));
  }
  return canonical;
}

}  // namespace tessaline::verify
