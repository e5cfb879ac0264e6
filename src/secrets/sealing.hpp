// Sealing a value to an X25519 public key: an ephemeral key pair, the X25519 shared secret, its
// SHA-256 as the XChaCha20-Poly1305 key, a random 24-byte nonce and no associated data.
#pragma once

#include <string>
#include <string_view>

#include "secrets/secure_bytes.hpp"
#include "util/error.hpp"

namespace tessaline::secrets {

inline constexpr size_t k_key_size = 32;
inline constexpr size_t k_nonce_size = 24;
inline constexpr size_t k_tag_size = 16;

struct SealedValue {
  // Raw bytes: 32, 24, and the value's length plus 16.
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
};

// The X25519 public key of a 32-byte private key (clamped as X25519 defines).
std::string PublicKeyOf(const SecureBytes& private_key);

// Seals `value` to `recipient_public_key` (32 bytes). Fails with "X25519 key exchange: %w" when
// the key is not a usable point.
util::Result<SealedValue> Seal(std::string_view recipient_public_key, std::string_view value);

// Opens what Seal made with the matching private key. Failures: "X25519 key exchange: %w" for an
// ephemeral key that is not 32 bytes or gives the all-zero shared secret, "decryption failed
// (wrong key or corrupted data): %w" for a nonce that is not 24 bytes and for any authentication
// failure.
util::Result<SecureBytes> Open(const SecureBytes& private_key,
                               std::string_view ephemeral_public_key, std::string_view nonce,
                               std::string_view ciphertext);

}  // namespace tessaline::secrets
