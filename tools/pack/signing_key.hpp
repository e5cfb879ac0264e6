// The private key a manifest is signed with: read from PEM, its manifest algorithm told from the
// key itself, and signatures made exactly as the node's verifier checks them.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "verify/openssl_handles.hpp"
#include "verify/public_key.hpp"

namespace tessaline::pack {

class SigningKey {
 public:
  // Reads a PEM private key (PKCS #8 or the traditional EC and RSA forms; not encrypted) of a
  // kind manifests are signed with: Ed25519, ECDSA on P-256 or P-384, or RSA. Errors name the
  // file: "failed to read key <path>: ...", "failed to parse private key <path>: ...",
  // "unsupported key <path>: ...".
  static util::Result<SigningKey> Load(const std::string& path);
  // The same from PEM text; `name` stands for the file in errors.
  static util::Result<SigningKey> FromPEM(std::string_view pem, const std::string& name);

  // "ed25519", "ecdsa-p256-sha256", "ecdsa-p384-sha384" or "rsa-pss-sha256".
  const std::string& algorithm() const { return m_algorithm; }
  const verify::PublicKey& public_key() const { return m_public; }
  // SHA-256 of the public key's DER SubjectPublicKeyInfo, 64 lower-case hex digits: how the
  // node's trust policy pins a local key.
  const std::string& fingerprint() const { return m_fingerprint; }

  // Signs `digest` (the algorithm's hash of the canonical payload): Ed25519 over the digest bytes
  // themselves, ECDSA with a DER signature and RSA-PSS (SHA-256, MGF1-SHA-256, salt as long as
  // the hash) with the digest as the scheme's hash step.
  util::Result<std::string> sign_digest(std::string_view digest) const;

 private:
  SigningKey() = default;
  verify::EVPPKeyPtr m_key;
  std::string m_algorithm;
  verify::PublicKey m_public;
  std::string m_fingerprint;
};

}  // namespace tessaline::pack
