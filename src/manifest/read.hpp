// Reading manifests: the one way from a manifest's bytes to its record, and to the signed payload
// of exactly those bytes when it is asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "json/pieced_text.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::manifest {

// The signed payload of a manifest: the canonical form of the bytes read without the top-level
// "signatures", or why it cannot be formed (nesting beyond json::CanonicalWriter::k_max_depth, a
// document that is not an object), in json::CanonicalManifestText's words. Copies share it.
class SignedPayload {
 public:
  explicit SignedPayload(util::Result<json::PiecedText> text, std::string sha256 = {})
      : m_text(std::make_shared<const util::Result<json::PiecedText>>(std::move(text))),
        m_sha256(std::move(sha256)) {}

  const util::Result<json::PiecedText>& text() const { return *m_text; }
  // The text held where it is, for a holder that outlives this payload; null when it failed.
  std::shared_ptr<const json::PiecedText> shared_text() const {
    if (!*m_text) return nullptr;
    return {m_text, &m_text->value()};
  }
  // The text's SHA-256 (32 bytes), where it was worked out along with it; else empty.
  const std::string& sha256() const { return m_sha256; }

 private:
  std::shared_ptr<const util::Result<json::PiecedText>> m_text;
  std::string m_sha256;
};

struct ReadOptions {
  // Work out the signed payload from the same bytes in the same reading (for verification).
  bool signed_payload = false;
  // Validate the record ("invalid manifest: <validation error>").
  bool validate = false;
};

// What a reading gives: the record (with the bytes read as its RawJSON) and, when asked for, the
// signed payload of those bytes.
struct Reading {
  shared::TessalineManifest record;
  std::optional<SignedPayload> payload;
};

// Decodes the manifest `bytes`. Errors: "failed to parse manifest: <decode error>", then, when
// validating, "invalid manifest: <validation error>". A payload that cannot be formed fails only
// its verification.
util::Result<Reading> Read(std::string bytes, const ReadOptions& options = {});

// Reads the manifest file at `path` and Read()s it, validated. Errors: "failed to read manifest:
// ...", then those of Read.
util::Result<Reading> Load(const std::string& path, ReadOptions options = {});

}  // namespace tessaline::manifest
