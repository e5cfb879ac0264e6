// The metadata index: one small file per secret, listed without decrypting anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::secrets {

struct SecretMetadata {
  std::string ID{};  // with its "sha256:" prefix
  std::string Name{};
  util::Timestamp CreatedAt{};
  std::string CiphertextID{};  // the envelope's ID, equal to ID
  int64_t Size = 0;            // bytes of the plaintext value
};

// The members in the order id, name, created_at, ciphertext_id, size; indented by two spaces, no
// trailing line feed.
std::string EncodeMetadata(const SecretMetadata& metadata);

util::Result<SecretMetadata> DecodeMetadata(std::string_view text);

}  // namespace tessaline::secrets
