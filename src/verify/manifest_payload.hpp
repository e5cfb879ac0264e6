// The signed payload of a manifest: its canonical JSON without the top-level "signatures".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "util/pieced_text.hpp"

namespace tessaline::verify {

// The bytes of a signed payload, shared with the manifest that holds them where it does (the
// payload of a large manifest is tens of MiB, held in the order it was read in).
class CanonicalBytes {
 public:
  explicit CanonicalBytes(std::string bytes)
      : m_text(std::make_shared<const util::PiecedText>(std::move(bytes))) {}
  // `sha256`: the text's SHA-256 where it is known already, else empty.
  CanonicalBytes(std::shared_ptr<const util::PiecedText> text, std::string sha256)
      : m_text(std::move(text)), m_sha256(std::move(sha256)) {}

  const util::PiecedText& text() const { return *m_text; }
  // hashForAlgorithm(algorithm, text()).
  std::string digest(std::string_view algorithm) const;
  // The bytes in one string, a copy.
  std::string str() const { return m_text->str(); }
  size_t size() const { return m_text->size(); }

 private:
  std::shared_ptr<const util::PiecedText> m_text;
  std::string m_sha256;
};

// The payload worked out in the reading that decoded the manifest (ParseManifest, Load below),
// which is of exactly the bytes the record came from; else from the manifest's raw bytes when it
// has them (so members the manifest model does not know are covered too):
// canonicalManifestPayload(RawJSON, "signatures"). Without either, from the JSON encoding of a
// copy without signatures.
// Errors: "jcs: ..." (read or raw bytes), "failed to canonicalize manifest: %w" (encoded copy).
util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest);

// As manifest::ParseManifest and manifest::Load, with the signed payload worked out in the same
// reading and kept in the manifest's Payload: what is verified is what was decoded, and the
// bytes are read once. Same errors; a payload that cannot be formed (nesting beyond
// CanonicalWriter::k_max_depth, a document that is not an object) fails only its verification.
util::Result<shared::TessalineManifest> ParseManifest(std::string data);
util::Result<shared::TessalineManifest> LoadManifest(const std::string& path);

}  // namespace tessaline::verify
