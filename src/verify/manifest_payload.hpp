// The signed payload of a manifest: its canonical JSON without the top-level "signatures".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::verify {

// The bytes of a signed payload, shared with the manifest that holds them where it does (the
// payload of a large manifest is tens of MiB).
class CanonicalBytes {
 public:
  explicit CanonicalBytes(std::string bytes)
      : m_bytes(std::make_shared<const std::string>(std::move(bytes))) {}
  explicit CanonicalBytes(std::shared_ptr<const std::string> bytes) : m_bytes(std::move(bytes)) {}

  const std::string& str() const { return *m_bytes; }
  operator std::string_view() const { return *m_bytes; }
  size_t size() const { return m_bytes->size(); }

 private:
  std::shared_ptr<const std::string> m_bytes;
};

// From the manifest's raw bytes when it has them (so members the manifest model does not know
// are covered too): the payload the decoder worked out in the same pass while RawJSON still holds
// the bytes it read, else canonicalManifestPayload(RawJSON, "signatures"). Without raw bytes,
// from the JSON encoding of a copy without signatures.
// Errors: "jcs: ..." (raw bytes), "failed to canonicalize manifest: %w" (encoded copy).
util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest);

}  // namespace tessaline::verify
