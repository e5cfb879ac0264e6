// Public keys for signature checks: parsing from PEM (a PKIX public key or a certificate),
// fingerprints of the DER SubjectPublicKeyInfo, and the normal form of pinned fingerprints.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "verify/openssl_handles.hpp"

namespace tessaline::verify {

// A shared, immutable public key.
class PublicKey {
 public:
  PublicKey() = default;
  // Takes ownership of `key`.
  explicit PublicKey(EVP_PKEY* key) : m_key(key, EVP_PKEY_free) {}
  EVP_PKEY* get() const { return m_key.get(); }
  explicit operator bool() const { return m_key != nullptr; }

  bool is_ed25519() const;
  bool is_ecdsa() const;
  bool is_rsa() const;
  // The curve's short name ("P-256", "P-384", ...) of an ECDSA key; empty for other keys.
  std::string curve_name() const;

 private:
  std::shared_ptr<EVP_PKEY> m_key;
};

// A DER SubjectPublicKeyInfo. Error: the parser's reason.
util::Result<PublicKey> ParsePKIXPublicKey(std::string_view der);

// The first PEM block: a "CERTIFICATE" gives the certificate's key ("parse certificate: %w"),
// any other block is read as a PKIX public key ("parse PKIX public key: %w").
// No block: "no PEM block found in public key data".
util::Result<PublicKey> parsePublicKeyPEM(std::string_view bytes);
// Reads `path` ("read public key: %w") and parses it with parsePublicKeyPEM.
util::Result<PublicKey> loadPublicKeyFromFile(const std::string& path);

// SHA-256 of the DER SubjectPublicKeyInfo as 64 lower-case hexadecimal digits.
util::Result<std::string> publicKeyFingerprintSHA256(const PublicKey& key);
// Trims white space, lower-cases, drops one leading "sha256:" and every ":" and space.
std::string normalizeFingerprint(std::string_view text);

}  // namespace tessaline::verify
