// The signed payload of a manifest as the verifier checks it: its canonical JSON without the
// top-level "signatures", with the digests signatures are made over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "json/pieced_text.hpp"
#include "manifest/read.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::verify {

// The bytes of a signed payload, shared with the reading that worked them out where it did (the
// payload of a large manifest is tens of MiB, held in the order it was read in).
class CanonicalBytes {
 public:
  explicit CanonicalBytes(std::string bytes)
      : m_text(std::make_shared<const json::PiecedText>(std::move(bytes))) {}
  // `sha256`: the text's SHA-256 where it is known already, else empty.
  CanonicalBytes(std::shared_ptr<const json::PiecedText> text, std::string sha256)
      : m_text(std::move(text)), m_sha256(std::move(sha256)) {}

  const json::PiecedText& text() const { return *m_text; }
  // hashForAlgorithm(algorithm, text()).
  std::string digest(std::string_view algorithm) const;
  // The bytes in one string, a copy.
  std::string str() const { return m_text->str(); }
  size_t size() const { return m_text->size(); }

 private:
  std::shared_ptr<const json::PiecedText> m_text;
  std::string m_sha256;
};

// The payload a reading worked out (manifest::Read with signed_payload), shared with it, or why
// it could not be formed.
util::Result<CanonicalBytes> PayloadCanonicalBytes(const manifest::SignedPayload& payload);

// For a record without a reading: the payload of its raw bytes when it has them (so members the
// manifest model does not know are covered too), json::canonicalManifestPayload(RawJSON,
// "signatures"); without them, of the JSON encoding of a copy without signatures.
// Errors: "jcs: ..." (raw bytes), "failed to canonicalize manifest: %w" (encoded copy).
util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest);

}  // namespace tessaline::verify
