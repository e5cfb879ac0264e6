/*
 * Tests how digests are chosen and how signatures are checked for the four key types of the shared
 * test PKI. hashForAlgorithm picks a digest from an algorithm name and accepts either a string or
 * pieced JSON text. verifySignatureWithKey then checks a signature over that digest with a
 * PublicKey parsed by public_key_of.
 */
#include "verify/signature_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shared_pki.hpp"
#include "util/sha256.hpp"

namespace tessaline::verify {
namespace {

using testing::KeyType;

// On a parse failure, records the failed expectation and returns a default PublicKey, so the
// remaining checks still run and report their own failures.
PublicKey public_key_of(const testing::TestKey& key) {
  auto parsed = parsePublicKeyPEM(key.public_pem());
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? *parsed : PublicKey();
}

TEST(HashForAlgorithmTest, DigestLengths) {
  // Only the exact lower-case name ecdsa-p384-sha384 selects SHA-384, with 48 bytes. Every other
  // name here, including unknown, empty and upper-case ones, falls back to SHA-256.
  EXPECT_EQ(hashForAlgorithm("ecdsa-p384-sha384", "x").size(), 48u);
  for (const char* name :
       {"ed25519", "ecdsa-p256-sha256", "rsa-pss-sha256", "unknown", "", "ECDSA-P384-SHA384"}) {
    EXPECT_EQ(hashForAlgorithm(name, "x"), util::Sha256Raw("x")) << name;
  }
}

// A text held in pieces hashes as its bytes in one string.
TEST(HashForAlgorithmTest, PiecedTextHashesAsItsBytes) {
  std::string buffer;
  // Builds a long comma-separated buffer of numbers so that the pieces below cut through it at
  // varied places.
  for (int i = 0; i < 3000; ++i) buffer += std::to_string(i * 7919 % 1000) + ",";
  std::vector<json::PiecedText::Piece> pieces;
  // Cuts the buffer from its end backwards, each piece 1 + at % 97 bytes long. With at = 100, for
  // example, the piece is 4 bytes starting at 96. Pieces are listed from back to front, so the
  // joined text has the buffer's length but its chunks in reverse order.
  for (auto at = static_cast<uint32_t>(buffer.size()); at > 0;) {
    const uint32_t length = std::min<uint32_t>(at, 1 + at % 97);
    at -= length;
    pieces.push_back({at, length});
  }
  const json::PiecedText text(buffer, pieces);
  const std::string bytes = text.str();
  ASSERT_EQ(bytes.size(), buffer.size());
  // Confirms the reordering really changed the bytes, so matching hashes show that the pieced text
  // is hashed as its joined bytes and not as the underlying buffer.
  ASSERT_NE(bytes, buffer);
  for (const char* name : {"ed25519", "ecdsa-p384-sha384"}) {
    EXPECT_EQ(hashForAlgorithm(name, text), hashForAlgorithm(name, bytes)) << name;
  }
  // An empty pieced text hashes like an empty string.
  EXPECT_EQ(hashForAlgorithm("ed25519", json::PiecedText()), util::Sha256Raw(""));
}

TEST(VerifySignatureWithKeyTest, EveryAlgorithmVerifiesItsOwnSignature) {
  for (KeyType type : {KeyType::ed25519, KeyType::ecdsa_p256, KeyType::ecdsa_p384, KeyType::rsa}) {
    const testing::TestKey& key = shared_pki().key(type);
    // Each key signs the digest of its own algorithm, so the P-384 key signs 48 bytes and the
    // others sign 32.
    const std::string digest = hashForAlgorithm(key.algorithm(), R"({"id":"app"})");
    const std::string signature = key.sign_digest(digest);
    const PublicKey pub = public_key_of(key);
    auto ok = verifySignatureWithKey(pub, key.algorithm(), digest, signature);
    EXPECT_TRUE(ok) << key.algorithm() << ": " << ok.error().message();

    // Another digest, a damaged signature and an empty one all fail.
    const std::string other = hashForAlgorithm(key.algorithm(), R"({"id":"other"})");
    std::string damaged = signature;
    // Flips one bit (0x40) in the middle byte of the signature.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
    // Wrong digest, damaged signature and empty signature must each be refused for every key type.
    for (const auto& [d, s] : {std::pair{other, signature}, std::pair{digest, damaged},
                               std::pair{digest, std::string()}}) {
      auto bad = verifySignatureWithKey(pub, key.algorithm(), d, s);
      ASSERT_FALSE(bad) << key.algorithm();
    }
  }
}

TEST(VerifySignatureWithKeyTest, Ed25519SignsTheDigestNotThePayload) {
  const testing::TestKey& key = shared_pki().key(KeyType::ed25519);
  const std::string payload = R"({"id":"app"})";
  // The key signs the raw payload while the verifier is given its SHA-256, so the signed bytes and
  // the checked bytes differ.
  const PublicKey pub = public_key_of(key);
  // A signature over the payload itself is not accepted.
  EXPECT_EQ(
      verifySignatureWithKey(pub, "ed25519", util::Sha256Raw(payload), key.sign_digest(payload))
          .error()
          .message(),
      "Ed25519 verification failed");
}

TEST(VerifySignatureWithKeyTest, RSAPSSDetectsTheSaltLength) {
  const testing::TestKey& key = shared_pki().key(KeyType::rsa);
  const std::string digest = util::Sha256Raw("payload");
  const PublicKey pub = public_key_of(key);
  // Signatures made with each of these salt settings all verify, so the caller does not have to
  // pass the salt length.
  for (int salt : {-1, -2, 0, 20}) {
    EXPECT_TRUE(
        verifySignatureWithKey(pub, "rsa-pss-sha256", digest, key.sign_digest(digest, salt)))
        << "salt " << salt;
  }
  // A wrong digest fails with the RSA-PSS prefix followed by the underlying error text.
  EXPECT_EQ(verifySignatureWithKey(pub, "rsa-pss-sha256", util::Sha256Raw("other"),
                                   key.sign_digest(digest))
                .error()
                .message(),
            "RSA-PSS verification failed: rsa: verification error");
}

TEST(VerifySignatureWithKeyTest, KeyAndAlgorithmMismatches) {
  const PublicKey ed = public_key_of(shared_pki().key(KeyType::ed25519));
  const PublicKey p256 = public_key_of(shared_pki().key(KeyType::ecdsa_p256));
  const PublicKey p384 = public_key_of(shared_pki().key(KeyType::ecdsa_p384));
  const PublicKey rsa = public_key_of(shared_pki().key(KeyType::rsa));
  const std::string d32 = util::Sha256Raw("x");
  struct Case {
    const PublicKey& key;
    const char* algorithm;
    const char* error;
  };
  // The signature bytes are never valid, so each error shows which check refused. Key family is
  // checked against the algorithm, then the curve, then the signature itself. Unsupported names
  // are echoed back, including the empty one.
  const Case cases[] = {
      {p256, "ed25519", "key is not Ed25519"},
      {ed, "ecdsa-p256-sha256", "key is not ECDSA"},
      {rsa, "ecdsa-p384-sha384", "key is not ECDSA"},
      {p384, "ecdsa-p256-sha256", "key is not P-256"},
      {p256, "ecdsa-p384-sha384", "key is not P-384"},
      {p256, "rsa-pss-sha256", "key is not RSA"},
      {p256, "ecdsa-p256-sha256", "ECDSA verification failed"},
      {p256, "cosign-ecdsa-p256", "unsupported algorithm: cosign-ecdsa-p256"},
      {ed, "", "unsupported algorithm: "},
  };
  for (const Case& c : cases) {
    auto result = verifySignatureWithKey(c.key, c.algorithm, d32, "not a signature");
    ASSERT_FALSE(result) << c.algorithm;
    EXPECT_EQ(result.error().message(), c.error) << c.algorithm;
  }
}

}  // namespace
}  // namespace tessaline::verify
