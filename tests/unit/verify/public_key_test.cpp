/*
 * Tests loading public keys from PEM text, certificates and files, comparing each result with the
 * shared test PKI through its SHA-256 fingerprint. It also tests the fingerprint normaliser. The
 * error tests pin exact messages, and these show that the PEM label decides whether the DER is
 * read as a public key or as a certificate.
 */
#include "verify/public_key.hpp"

#include <gtest/gtest.h>

#include "shared_pki.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tessaline::verify {
namespace {

using testing::KeyType;

TEST(PublicKeyTest, ParsesPublicKeysAndCertificates) {
  testing::TestPKI& pki = shared_pki();
  for (KeyType type : {KeyType::ed25519, KeyType::ecdsa_p256, KeyType::ecdsa_p384, KeyType::rsa}) {
    const testing::TestKey& key = pki.key(type);
    // Text before and after the PEM block is ignored. Each of the four key types must round-trip
    // to the test key's fingerprint.
    auto parsed = parsePublicKeyPEM("leading text\n" + key.public_pem() + "trailing text");
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*publicKeyFingerprintSHA256(*parsed), key.fingerprint());
  }
  const testing::TestCertificate& root = pki.fulcio_root();
  // A certificate yields the key it certifies, here the root's P-256 key, which the curve check
  // below confirms.
  auto from_cert = parsePublicKeyPEM(root.pem());
  ASSERT_TRUE(from_cert) << from_cert.error().message();
  EXPECT_EQ(*publicKeyFingerprintSHA256(*from_cert), root.key().fingerprint());
  EXPECT_TRUE(from_cert->is_ecdsa());
  EXPECT_EQ(from_cert->curve_name(), "P-256");
}

TEST(PublicKeyTest, Errors) {
  const std::string der_b64 = util::Base64Encode("not a key");
  struct Case {
    std::string input;
    std::string error;
  };
  // Bad base64 inside the armour and a mismatched END label both give the same message as input
  // with no armour at all.
  const Case cases[] = {
      {"", "no PEM block found in public key data"},
      {"just text", "no PEM block found in public key data"},
      {"-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n",
       "no PEM block found in public key data"},
      {"-----BEGIN PUBLIC KEY-----\n" + der_b64 + "\n-----END PRIVATE KEY-----\n",
       "no PEM block found in public key data"},
  };
  for (const Case& c : cases) {
    auto parsed = parsePublicKeyPEM(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().message(), c.error) << c.input;
  }
  // Well-formed armour around bytes that are not a key gets past PEM parsing and fails in the PKIX
  // key parser.
  auto bad_key =
      parsePublicKeyPEM("-----BEGIN PUBLIC KEY-----\n" + der_b64 + "\n-----END PUBLIC KEY-----\n");
  ASSERT_FALSE(bad_key);
  EXPECT_TRUE(bad_key.error().message().starts_with("parse PKIX public key: x509: "))
      << bad_key.error().message();
  // The CERTIFICATE label sends the same bytes to the certificate parser, whose error has its own
  // prefix.
  auto bad_cert = parsePublicKeyPEM("-----BEGIN CERTIFICATE-----\n" + der_b64 +
                                    "\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(bad_cert);
  EXPECT_TRUE(bad_cert.error().message().starts_with("parse certificate: x509: "))
      << bad_cert.error().message();
}

TEST(PublicKeyTest, LoadFromFile) {
  testing::TempDir dir;
  const testing::TestKey& key = shared_pki().key(KeyType::ecdsa_p256);
  auto loaded = loadPublicKeyFromFile(dir.write("k.pem", key.public_pem()));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*publicKeyFingerprintSHA256(*loaded), key.fingerprint());
  // The expected error names the full path that was tried.
  auto missing = loadPublicKeyFromFile(dir / "missing.pem");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "read public key: open " + (dir / "missing.pem") + ": no such file or directory");
}

TEST(NormalizeFingerprintTest, Forms) {
  const std::string plain = "ab01cd";
  // Case, surrounding and inner whitespace, colons, and a sha256: prefix in either case are all
  // dropped, so every form reduces to ab01cd.
  for (const char* text :
       {"ab01cd", "  AB01CD\n", "sha256:ab01cd", "SHA256:AB:01:CD", "\tsha256:ab 01 cd "}) {
    EXPECT_EQ(normalizeFingerprint(text), plain) << text;
  }
  // Only one leading prefix is removed.
  EXPECT_EQ(normalizeFingerprint("sha256:sha256:ab"), "sha256ab");
}

}  // namespace
}  // namespace tessaline::verify
