/*
 * Tests RFC3161 time-stamp token verification against the TSA root of the shared test PKI. The
 * test PKI issues tokens for a given digest. VerifyTimestampToken must accept a token whose
 * message imprint matches the manifest digest and whose signature chains to the given anchors, and
 * it returns the stamped time. The refusal and malformed-token tests pin the full message or the
 * prefix that each failure reports.
 */
#include "verify/timestamp_token.hpp"

#include <gtest/gtest.h>

#include "shared_pki.hpp"
#include "util/sha256.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::verify {
namespace {

// Parses the TSA root on each call, so every verification gets a fresh anchor list.
std::vector<Certificate> anchors() { return ParsePEMCertificates(shared_pki().tsa_root().pem()); }

TEST(TimestampTokenTest, TokenOverTheDigestVerifies) {
  const std::string digest = util::Sha256Raw("canonical payload");
  const int64_t before = testing::unix_now();
  // Tokens are checked both on their own and wrapped in a full response, and both forms must
  // verify.
  for (bool full_response : {false, true}) {
    const std::string token = shared_pki().TimestampToken(digest, "sha256", full_response);
    auto generated = VerifyTimestampToken(token, anchors(), digest);
    ASSERT_TRUE(generated) << generated.error().message();
    // The stamped time must fall between the start of the test and now, with two seconds of slack
    // each way.
    EXPECT_GE(generated->seconds, before - 2);
    EXPECT_LE(generated->seconds, testing::unix_now() + 2);
  }
}

TEST(TimestampTokenTest, ImprintOfTheDigestItselfIsAccepted) {
  // A 48-byte SHA-384 manifest digest time-stamped through its SHA-256.
  const std::string digest = hashForAlgorithm("ecdsa-p384-sha384", "canonical payload");
  ASSERT_EQ(digest.size(), 48u);
  const std::string token = shared_pki().TimestampToken(util::Sha256Raw(digest));
  EXPECT_TRUE(VerifyTimestampToken(token, anchors(), digest));
  // And the same for a 32-byte digest.
  const std::string d32 = util::Sha256Raw("payload");
  // A 32-byte digest is accepted both as the imprint itself, as in the first test, and through its
  // own SHA-256.
  EXPECT_TRUE(
      VerifyTimestampToken(shared_pki().TimestampToken(util::Sha256Raw(d32)), anchors(), d32));
}

TEST(TimestampTokenTest, Refusals) {
  testing::TestPKI& pki = shared_pki();
  const std::string digest = util::Sha256Raw("canonical payload");
  const std::string token = pki.TimestampToken(digest);

  // A token for one digest must not verify another.
  auto other_artifact = VerifyTimestampToken(token, anchors(), util::Sha256Raw("other"));
  ASSERT_FALSE(other_artifact);
  EXPECT_EQ(other_artifact.error().message(),
            "TSA message imprint does not match manifest digest (timestamp is for a different "
            "artifact)");

  const std::string d384 = hashForAlgorithm("ecdsa-p384-sha384", "canonical payload");
  // A SHA-384 imprint is refused by its hash name even when it matches the digest.
  auto sha384 = VerifyTimestampToken(pki.TimestampToken(d384, "sha384"), anchors(), d384);
  ASSERT_FALSE(sha384);
  EXPECT_EQ(sha384.error().message(),
            "unsupported TSA message-imprint hash \"SHA-384\" (only SHA-256 supported)");

  // Anchors of another authority.
  auto foreign = VerifyTimestampToken(token, ParsePEMCertificates(pki.fulcio_root().pem()), digest);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(
      foreign.error().message().starts_with("TSA token signature/chain verification failed: "))
      << foreign.error().message();
  // With no anchors at all, the same token is refused.
  EXPECT_FALSE(VerifyTimestampToken(token, {}, digest));

  // A changed byte inside the signed content breaks the signature.
  const size_t at = token.find(digest);
  ASSERT_NE(at, std::string::npos);
  std::string tampered = token;
  tampered[at] = static_cast<char>(tampered[at] ^ 1);
  auto broken = VerifyTimestampToken(tampered, anchors(), digest);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().message().starts_with("TSA token signature/chain verification failed: "))
      << broken.error().message();
}

TEST(TimestampTokenTest, MalformedTokens) {
  const std::string digest = util::Sha256Raw("x");
  const std::string token = shared_pki().TimestampToken(digest);
  // Empty input, garbage, a 40-byte cut, one byte short and one extra trailing byte all fail at
  // the first parse.
  for (const std::string& bad : {std::string(), std::string("garbage"), token.substr(0, 40),
                                 token.substr(0, token.size() - 1), token + "x"}) {
    auto result = VerifyTimestampToken(bad, anchors(), digest);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("parse RFC3161 timestamp token: "))
        << result.error().message();
  }
  // A valid CMS structure that is not a time-stamp token: a certificate-only PKCS #7.
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS7 allocates der itself; it is freed after being copied into the
  // string.
  const int length = i2d_PKCS7(p7, &der);
  const std::string not_a_token(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  PKCS7_free(p7);
  auto result = VerifyTimestampToken(not_a_token, anchors(), digest);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("parse TSA CMS structure: "))
      << result.error().message();
}

}  // namespace
}  // namespace tessaline::verify
