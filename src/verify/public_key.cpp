/*
 * Handles verification keys held as OpenSSL EVP_PKEY: it classifies the key type, names EC curves,
 * parses DER SubjectPublicKeyInfo or PEM, and produces and normalizes SHA-256 fingerprints.
 * loadPublicKeyFromFile feeds parsePublicKeyPEM. That function takes the first PEM block from
 * DecodePEMBlock and then uses either ParseDERCertificate's key or ParsePKIXPublicKey.
 */
#include "verify/public_key.hpp"

#include <openssl/core_names.h>

#include <algorithm>

#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "verify/certificate.hpp"
#include "verify/pem.hpp"

namespace tessaline::verify {

bool PublicKey::is_ed25519() const { return m_key && EVP_PKEY_get_id(get()) == EVP_PKEY_ED25519; }
bool PublicKey::is_ecdsa() const { return m_key && EVP_PKEY_get_id(get()) == EVP_PKEY_EC; }
bool PublicKey::is_rsa() const {
  if (!m_key) return false;
  const int id = EVP_PKEY_get_id(get());
  // Keys restricted to RSA-PSS also count as RSA.
  return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
}

std::string PublicKey::curve_name() const {
  if (!is_ecdsa()) return {};
  char name[80] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name,
                                     &length) != 1) {
    return {};
  }
  // OpenSSL's group name, such as "prime256v1", is mapped through its NID to the short curve name;
  // any other curve keeps OpenSSL's own name.
  const int nid = OBJ_txt2nid(name);
  if (nid == NID_X9_62_prime256v1) return "P-256";
  if (nid == NID_secp384r1) return "P-384";
  if (nid == NID_secp521r1) return "P-521";
  if (nid == NID_secp224r1) return "P-224";
  return std::string(name, length);
}

util::Result<PublicKey> ParsePKIXPublicKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) return util::Fail(util::Error("x509: " + OpenSSLErrorText()));
  // Wrapping the key before the trailing-data check means the key is freed when that check fails.
  PublicKey result(key);
  // d2i_PUBKEY advances p past the bytes it consumed, so p stopping short of the end means extra
  // bytes followed the key.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return util::Failf("x509: trailing data after public key");
  }
  return result;
}

util::Result<PublicKey> parsePublicKeyPEM(std::string_view bytes) {
  auto block = DecodePEMBlock(bytes);
  if (!block) return util::Failf("no PEM block found in public key data");
  if (block->type == "CERTIFICATE") {
    auto cert = ParseDERCertificate(block->bytes);
    if (!cert) return util::Fail(util::Wrap(std::move(cert).error(), "parse certificate"));
    PublicKey key = cert->public_key();
    if (!key) return util::Failf("parse certificate: x509: {}", OpenSSLErrorText());
    return key;
  }
  auto key = ParsePKIXPublicKey(block->bytes);
  if (!key) return util::Fail(util::Wrap(std::move(key).error(), "parse PKIX public key"));
  return key;
}

util::Result<PublicKey> loadPublicKeyFromFile(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return util::Fail(util::Wrap(std::move(data).error(), "read public key"));
  return parsePublicKeyPEM(*data);
}

util::Result<std::string> publicKeyFingerprintSHA256(const PublicKey& key) {
  unsigned char* der = nullptr;
  // With der starting as null, i2d_PUBKEY allocates the DER buffer itself; that buffer is released
  // with OPENSSL_free after hashing.
  const int length = key ? i2d_PUBKEY(key.get(), &der) : -1;
  if (length <= 0) {
    return util::Failf("marshal PKIX public key: {}",
                       key ? OpenSSLErrorText() : std::string("no key"));
  }
  std::string hex = util::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return hex;
}

std::string normalizeFingerprint(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string lower(text);
  // Only ASCII A to Z is lower-cased, the same way whatever the locale.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  std::string_view rest = lower;
  // The prefix check runs after lower-casing, so "SHA256:" is dropped too. For example, "
  // SHA256:AB:cd " is trimmed, lowered to "sha256:ab:cd", stripped to "ab:cd" and ends as "abcd".
  if (rest.starts_with("sha256:")) rest.remove_prefix(7);
  std::string out;
  out.reserve(rest.size());
  for (char c : rest) {
    if (c != ':' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace tessaline::verify
