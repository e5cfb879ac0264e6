// The envelope file: one sealed secret as compact JSON, its SHA-256 being the secret's ID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::secrets {

inline constexpr int64_t k_envelope_version = 1;
inline constexpr std::string_view k_envelope_algorithm = "x25519-xchacha20-poly1305";

struct EncryptedEnvelope {
  int64_t Version = 0;
  std::string Name{};
  std::string Algorithm{};
  // Lower-case hex: the ephemeral X25519 public key, the 24-byte nonce, and the AEAD output
  // (encrypted value and 16-byte tag).
  std::string PublicKey{};
  std::string Nonce{};
  std::string Ciphertext{};
  util::Timestamp CreatedAt{};
};

// {"version":1,"name":...,"algorithm":...,"public_key":...,"nonce":...,"ciphertext":...,
// "created_at":"2025-01-31T12:00:00.123456789Z"}: members in that order, no white space, no
// trailing line feed.
std::string EncodeEnvelope(const EncryptedEnvelope& envelope);

// Reads an envelope file's bytes. Errors name the offending member ("version: expected an
// integer, got a string") or the JSON fault ("invalid JSON at byte 3: ...").
util::Result<EncryptedEnvelope> DecodeEnvelope(std::string_view text);

}  // namespace tessaline::secrets
