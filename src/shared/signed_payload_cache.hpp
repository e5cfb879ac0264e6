// The signed payload of a manifest (its canonical form without the top-level "signatures"), as
// worked out in the same pass that decoded it, so that verifying the manifest does not read the
// document a second time. It is tied to the exact bytes it came from: a manifest whose RawJSON no
// longer holds them works its payload out afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessaline::shared {

// A 64-bit digest of `bytes` for telling whether they changed, at memory speed: a multiply-and-
// fold mix over four lanes. Not a cryptographic hash: it guards against bytes changed by the
// program itself, not against anyone choosing them (whoever supplies a manifest supplies both).
uint64_t content_digest(std::string_view bytes);

class SignedPayloadCache {
 public:
  // Keeps `payload` as the signed payload of `raw`.
  void set(std::string_view raw, std::string payload);
  // The payload, when it was worked out from bytes equal to `raw` (same length and digest).
  std::shared_ptr<const std::string> find(std::string_view raw) const;

  // Copies of a manifest share the payload; it is no part of the manifest's value.
  bool operator==(const SignedPayloadCache&) const { return true; }

 private:
  struct Entry {
    size_t raw_size;
    uint64_t raw_digest;
    std::string payload;
  };
  std::shared_ptr<const Entry> m_entry;
};

}  // namespace tessaline::shared
