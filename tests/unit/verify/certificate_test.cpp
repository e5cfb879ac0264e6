/*
 * Tests the certificate helpers of verify. parseCertificate accepts PEM or bare base64 DER and
 * rejects bad encodings. certBindsIdentity matches a claimed subject and issuer against a leaf's
 * SAN and issuer extensions. verifyFulcioChain checks a leaf against a root bundle file at a given
 * time. Leaves come from the shared test PKI under its intermediate and root, and extra bundle
 * files are written to a temporary directory.
 */
#include "verify/certificate.hpp"

#include <gtest/gtest.h>

#include "shared_pki.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tessaline::verify {
namespace {

constexpr const char* k_issuer = "https://token.actions.githubusercontent.com";
constexpr const char* k_subject =
    "https://github.com/org/repo/.github/workflows/release.yml@refs/heads/main";

// Records a test failure but still returns a default Certificate, so a bad fixture fails its test
// instead of crashing it.
Certificate parse(const testing::TestCertificate& cert) {
  auto parsed = parseCertificate(cert.pem());
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? *parsed : Certificate();
}

TEST(ParseCertificateTest, PEMOrBase64DER) {
  testing::TestPKI& pki = shared_pki();
  const testing::TestCertificate& root = pki.fulcio_root();
  // The PEM label is not checked: any BEGIN/END pair around the base64 body must parse to the same
  // certificate, compared with X509_cmp.
  for (const std::string& text :
       {root.pem(), root.base64_der(),
        "-----BEGIN WHATEVER-----\n" + root.base64_der() + "\n-----END WHATEVER-----\n"}) {
    auto parsed = parseCertificate(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(X509_cmp(parsed->get(), root.get()), 0);
  }
}

TEST(ParseCertificateTest, Errors) {
  EXPECT_EQ(parseCertificate("not base64 !").error().message(), "failed to decode certificate");
  // Empty text is valid (empty) base64, so it fails as a certificate.
  EXPECT_TRUE(parseCertificate("").error().message().starts_with("x509: "));
  auto garbage = parseCertificate(util::Base64Encode("garbage"));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("x509: ")) << garbage.error().message();
  const std::string der = shared_pki().fulcio_root().der();
  // Both cutting 10 bytes from the DER and appending one byte must fail, but only the
  // trailing-data case has a fixed message.
  auto truncated = parseCertificate(util::Base64Encode(der.substr(0, der.size() - 10)));
  ASSERT_FALSE(truncated);
  auto trailing = parseCertificate(util::Base64Encode(der + "x"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "x509: trailing data after certificate");
}

TEST(CertBindsIdentityTest, Cases) {
  testing::TestPKI& pki = shared_pki();
  // Four leaves are built. The first sets both issuer extensions to k_issuer. The second has an
  // e-mail SAN and only the UTF-8 extension, the third changes only the UTF-8 extension, and the
  // fourth has no issuer extension at all.
  testing::TestPKI::LeafOptions uri_leaf;
  uri_leaf.uri_sans = {k_subject};
  uri_leaf.issuer_raw = k_issuer;
  uri_leaf.issuer_utf8 = k_issuer;
  const Certificate both = parse(pki.IssueFulcioLeaf(uri_leaf));

  testing::TestPKI::LeafOptions email_leaf;
  email_leaf.email_sans = {"dev@example.com"};
  email_leaf.issuer_utf8 = "https://accounts.google.com";
  const Certificate email = parse(pki.IssueFulcioLeaf(email_leaf));

  testing::TestPKI::LeafOptions other_issuer = uri_leaf;
  other_issuer.issuer_utf8 = "https://evil.example.com";
  const Certificate mismatched = parse(pki.IssueFulcioLeaf(other_issuer));

  testing::TestPKI::LeafOptions no_issuer;
  no_issuer.uri_sans = {k_subject};
  const Certificate bare = parse(pki.IssueFulcioLeaf(no_issuer));

  struct Case {
    const char* name;
    const Certificate& cert;
    std::string subject;
    std::string issuer;
    std::string error;  // empty: bound
  };
  const Case cases[] = {
      {"URI SAN, both extensions", both, k_subject, k_issuer, ""},
      {"e-mail SAN", email, "dev@example.com", "https://accounts.google.com", ""},
      {"no issuer extension", bare, k_subject, "anything", ""},
      {"empty subject", both, "", k_issuer, "certificate identity binding: empty subject"},
      {"subject not in SAN", both, "https://github.com/org/other", k_issuer,
       "certificate SAN does not contain claimed subject \"https://github.com/org/other\""},
      {"SAN prefix is not enough", email, "dev@example.co", "https://accounts.google.com",
       "certificate SAN does not contain claimed subject \"dev@example.co\""},
      {"issuer differs", both, k_subject, "https://accounts.google.com",
       std::string("certificate issuer extension \"") + k_issuer +
           "\" does not match claimed issuer \"https://accounts.google.com\""},
      {"second extension differs", mismatched, k_subject, k_issuer,
       std::string("certificate issuer extension \"https://evil.example.com\" does not match "
                   "claimed issuer \"") +
           k_issuer + "\""},
  };
  for (const Case& c : cases) {
    auto result = certBindsIdentity(c.cert, c.subject, c.issuer);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
}

TEST(VerifyFulcioChainTest, ChainsThroughTheBundle) {
  testing::TestPKI& pki = shared_pki();
  testing::TempDir dir;
  testing::TestPKI::LeafOptions options;
  options.uri_sans = {k_subject};
  const Certificate leaf = parse(pki.IssueFulcioLeaf(options));
  // One fixed verification time is used for every check, and later adds an hour to it below.
  const util::Timestamp now = util::Timestamp::now();

  EXPECT_TRUE(verifyFulcioChain(leaf, pki.fulcio_bundle_path(), now));
  // The intermediate alone may end the chain.
  EXPECT_TRUE(
      verifyFulcioChain(leaf, dir.write("intermediate.pem", pki.fulcio_intermediate().pem()), now));

  // The root alone is not enough: intermediates come only from the bundle.
  auto root_only = verifyFulcioChain(leaf, dir.write("root.pem", pki.fulcio_root().pem()), now);
  ASSERT_FALSE(root_only);
  EXPECT_EQ(root_only.error().message(),
            "certificate does not chain to a trusted fulcio root: x509: unable to get local "
            "issuer certificate");

  // Another PKI's root.
  testing::CertificateOptions other_root;
  other_root.common_name = "other root";
  other_root.ca = true;
  // A self-signed CA with no parent, unrelated to the shared PKI, so no chain from the leaf can
  // reach it.
  const auto other = testing::IssueCertificate(
      other_root, testing::TestKey::Generate(testing::KeyType::ecdsa_p256), nullptr);
  EXPECT_FALSE(verifyFulcioChain(leaf, dir.write("other.pem", other.pem()), now));

  // Any extended key usage is accepted, and so is none.
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{"serverAuth"}, std::vector<std::string>{}}) {
    testing::CertificateOptions leaf_options;
    leaf_options.uri_sans = {k_subject};
    leaf_options.extended_key_usage = usage;
    const auto other_usage = testing::IssueCertificate(
        leaf_options, testing::TestKey::Generate(testing::KeyType::ed25519),
        &pki.fulcio_intermediate());
    EXPECT_TRUE(verifyFulcioChain(parse(other_usage), pki.fulcio_bundle_path(), now));
  }

  // Outside the leaf's validity period.
  util::Timestamp later = now;
  // One hour past now must lie beyond the leaf's end of validity for this to fail with the expiry
  // message.
  later.seconds += 3600;
  auto expired = verifyFulcioChain(leaf, pki.fulcio_bundle_path(), later);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(),
            "certificate does not chain to a trusted fulcio root: x509: certificate has expired");
}

TEST(VerifyFulcioChainTest, BundleErrors) {
  testing::TempDir dir;
  const Certificate root = parse(shared_pki().fulcio_root());
  const util::Timestamp now = util::Timestamp::now();
  // A missing bundle nests the read failure, with its open and "no such file" text, inside the
  // bundle message.
  const std::string missing = dir / "missing.pem";
  EXPECT_EQ(verifyFulcioChain(root, missing, now).error().message(),
            "failed to read fulcio root bundle \"" + missing + "\": open " + missing +
                ": no such file or directory");
  // The one PEM block's body is not a certificate and the trailing line is not PEM, so the bundle
  // yields no certificates at all.
  const std::string junk = dir.write("junk.pem",
                                     "-----BEGIN CERTIFICATE-----\nAAAA\n-----END "
                                     "CERTIFICATE-----\nnot pem\n");
  EXPECT_EQ(verifyFulcioChain(root, junk, now).error().message(),
            "fulcio root bundle \"" + junk + "\" contained no valid certificates");
}

}  // namespace
}  // namespace tessaline::verify
