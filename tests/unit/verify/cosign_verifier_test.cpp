/*
 * Tests CosignVerifier, which writes the signature, the content and, for keyless records, the
 * certificate to temporary files and runs a cosign executable's verify-blob on them. The fixture
 * points the config at a CosignStandIn binary in a temporary bin directory, whose calls() returns
 * the argument list of each run. Its temp directory must be empty after every verification. Trust
 * entries decide which key file, or which pinned issuer and identity, cosign is given. Refusals,
 * tool failures and deadlines come back as invalid results with an error, while temp-file failures
 * are errors of the call itself.
 */
#include "verify/cosign_verifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "json/canonical.hpp"
#include "shared_pki.hpp"
#include "support/cosign_standin.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace tessaline::verify {
namespace {

namespace fs = std::filesystem;
using testing::KeyType;

constexpr const char* k_issuer = "https://token.actions.githubusercontent.com";
constexpr const char* k_subject =
    "https://github.com/org/repo/.github/workflows/release.yml@refs/heads/main";
constexpr const char* k_rekor = "https://rekor.test";

shared::TessalineManifest sample_manifest() {
  shared::TessalineManifest m;
  m.ID = "myorg/app";
  m.Version = "1.2.3";
  m.FormatVersion = "3.0";
  m.Runtime.Entrypoint = {"/bin/app", "--serve"};
  // The label text with <, & and > passes through the model's JSON encoding and canonicalization,
  // so signer and verifier must write these characters the same way.
  m.Metadata.Labels = {{"team", "<platform & infra>"}};
  // Bytes a manifest could have been read from; cosign signatures never cover these.
  m.RawJSON = R"({"id": "something else entirely", "future_member": [1.50]})";
  return m;
}

// What the build side signs with cosign: the canonical form of the model's own encoding, without
// signatures.
std::string cosign_content(const shared::TessalineManifest& manifest) {
  // The signatures are cleared on a copy, so the caller's manifest keeps them and the signed
  // content never includes signatures.
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  auto canonical = json::CanonicalizeJSON(copy.marshal_json());
  EXPECT_TRUE(canonical);
  return canonical ? *canonical : std::string();
}

// cosign's blob signature: base64 of the DER ECDSA signature over the blob's SHA-256.
std::string cosign_sign(const testing::TestKey& key, std::string_view blob) {
  util::Sha256 hash;
  hash.update(blob);
  // sign_digest receives the raw 32-byte digest from Sha256::digest, not its hex form.
  return util::Base64Encode(key.sign_digest(hash.digest()));
}

class CosignVerifierTest : public ::testing::Test {
 protected:
  // Rekor is set by default, so the expected argument lists include --rekor-url unless a test
  // clears it.
  CosignVerifierTest() : m_pki(shared_pki()) {
    fs::create_directories(m_dir.path() / "bin");
    fs::create_directories(m_dir.path() / "tmp");
    // The optional lets the CosignStandIn be built in the body, after the bin directory exists.
    m_standin.emplace(m_dir / "bin");
    m_config.CosignBinary = m_standin->binary();
    m_config.RekorURL = k_rekor;
    m_config.TempDir = m_dir / "tmp";
  }

  const testing::TestKey& key() { return m_pki.key(KeyType::ecdsa_p256); }
  std::string key_path() { return m_pki.public_key_path(KeyType::ecdsa_p256); }

  // Signs m_manifest as it is now, so changing the manifest afterwards leaves a signature over the
  // old content.
  shared::ManifestSignature key_signature(const std::string& key_id) {
    shared::ManifestSignature signature;
    signature.KeyID = key_id;
    signature.Algorithm = "cosign-ecdsa-p256";
    signature.Sig = cosign_sign(key(), cosign_content(m_manifest));
    return signature;
  }

  // Issues a leaf with the given URI SAN and only the raw issuer extension set to k_issuer.
  testing::TestCertificate leaf(const std::string& subject = k_subject) {
    testing::TestPKI::LeafOptions options;
    options.uri_sans = {subject};
    options.issuer_raw = k_issuer;
    return m_pki.IssueFulcioLeaf(options);
  }

  // The record's Subject may differ from the certificate's SAN, which lets a test claim a trusted
  // subject with a certificate issued for someone else.
  shared::ManifestSignature keyless_signature(const testing::TestCertificate& cert,
                                              const std::string& subject = k_subject) {
    shared::ManifestSignature signature;
    signature.KeyID = "cosign:keyless";
    signature.Algorithm = "cosign-ecdsa-p256";
    signature.Issuer = k_issuer;
    signature.Subject = subject;
    signature.Certificate = cert.pem();
    signature.Sig = cosign_sign(cert.key(), cosign_content(m_manifest));
    return signature;
  }

  // A new verifier is made from m_config on each call, so config changes a test makes first take
  // effect. The test fails if the tool is unavailable, the call errors or a temp file survives,
  // and a default result is then returned so later checks still run.
  CosignVerifyResult verify(const shared::ManifestSignature& signature) {
    CosignVerifier verifier = NewCosignVerifier(m_config);
    EXPECT_TRUE(verifier.Available());
    auto result =
        verifier.VerifyManifestSignature(EnforcementContext::background(), m_manifest, signature);
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp")) << "temporary files left behind";
    return result ? *result : CosignVerifyResult{};
  }

  // Reduces a result to one string: VALID, the error text, or a marker for an invalid result that
  // carries no error.
  static std::string error_of(const CosignVerifyResult& result) {
    if (result.Valid) return "VALID";
    return result.Error ? result.Error->message() : "INVALID WITHOUT ERROR";
  }

  // Checks that `path` is one of our temporary files, named after `prefix` and `suffix`.
  void expect_temp_name(const std::string& path, const std::string& prefix,
                        const std::string& suffix = "") {
    // mkstemp replaces six X's, so between prefix and suffix there must be exactly six characters
    // from [A-Za-z0-9_], e.g. tmp/cosign-verify-cert-a1B2c3.pem.
    const std::string start = (m_dir / "tmp") + "/" + prefix;
    ASSERT_EQ(path.substr(0, start.size()), start);
    const std::string rest = path.substr(start.size());
    ASSERT_GE(rest.size(), suffix.size()) << path;
    EXPECT_EQ(rest.substr(rest.size() - suffix.size()), suffix) << path;
    EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - suffix.size()),
                                 std::regex("[A-Za-z0-9_]{6}")))
        << path;
  }

  testing::TestPKI& m_pki;
  testing::TempDir m_dir;
  std::optional<testing::CosignStandIn> m_standin;
  CosignVerifierConfig m_config;
  shared::TessalineManifest m_manifest = sample_manifest();
};

// Trust entries are listed by position, as these tests use them: type, key_ref, keyid, public key
// path, OIDC issuer, subject, one field left empty, and a label that becomes Identity for key
// entries.
TEST_F(CosignVerifierTest, KeyBasedSignatureVerifiedByCosignWithTheEntrysKeyFile) {
  // A key id of "cosign:" and a name matches the entry whose keyid is the name alone, and cosign
  // is given the entry's public key file.
  m_config.TrustedKeys = {{"key", "", "release", key_path(), "", "", "", "Release key"}};
  CosignVerifyResult result = verify(key_signature("cosign:release"));
  EXPECT_EQ(error_of(result), "VALID");
  EXPECT_TRUE(result.IsTrusted);
  EXPECT_EQ(result.Method, "key");
  EXPECT_EQ(result.KeyRef, "cosign:release");
  EXPECT_EQ(result.Identity, "Release key");

  auto calls = m_standin->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& args = calls[0];
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"verify-blob", "--key", key_path(), "--signature"}));
  expect_temp_name(args[4], "cosign-verify-sig-");
  EXPECT_EQ(args[5], "--rekor-url");
  EXPECT_EQ(args[6], k_rekor);
  expect_temp_name(args[7], "cosign-verify-content-");
}

TEST_F(CosignVerifierTest, WithoutRekorURLTheLogIsSkippedExplicitly) {
  m_config.RekorURL.clear();
  m_config.TrustedKeys = {{"key", key_path(), "", "", "", "", "", "by path"}};
  CosignVerifyResult result = verify(key_signature("cosign:" + key_path()));
  EXPECT_EQ(error_of(result), "VALID");
  auto calls = m_standin->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Without Rekor, the two --rekor-url items become the single --insecure-ignore-tlog, so the list
  // shrinks from eight items to seven.
  ASSERT_EQ(calls[0].size(), 7u);
  EXPECT_EQ(calls[0][2], key_path()) << "the entry's key_ref, as it has no public_key_path";
  EXPECT_EQ(calls[0][5], "--insecure-ignore-tlog");
}

TEST_F(CosignVerifierTest, ContentIsTheCanonicalModelEncodingNotTheRawBytes) {
  m_config.TrustedKeys = {{"key", "", "release", key_path(), "", "", "", ""}};
  shared::ManifestSignature signature;
  signature.KeyID = "cosign:release";
  // Signed over what a reader of the raw bytes would have used.
  auto raw_payload = json::canonicalManifestPayload(m_manifest.RawJSON, "signatures");
  ASSERT_TRUE(raw_payload);
  signature.Sig = cosign_sign(key(), *raw_payload);
  CosignVerifyResult result = verify(signature);
  EXPECT_FALSE(result.Valid);
  EXPECT_EQ(error_of(result),
            "cosign verify-blob failed: exit status 1: cosign stand-in: invalid signature when "
            "validating ASN.1 encoded signature\n");

  // The same content with one byte changed in the model fails too.
  signature = key_signature("cosign:release");
  // Changing Version after signing makes the content built at verify time differ from the signed
  // content.
  m_manifest.Version = "1.2.4";
  EXPECT_FALSE(verify(signature).Valid);
}

TEST_F(CosignVerifierTest, KeyEntrySelection) {
  const std::string other = m_pki.public_key_path(KeyType::ecdsa_p384);
  struct Case {
    const char* name;
    std::vector<config::CosignKey> entries;
    std::string key_id;
    std::string expected_key_arg;  // empty: no call
    std::string expected;
  };
  // Entries are used in order, and the first keyid match wins even when a later entry also
  // matches. A key_ref equal to the whole key id also matches and is passed to --key as written,
  // which the tool cannot read as a key. With no match, or an empty name after "cosign:", the tool
  // never runs.
  const std::vector<Case> cases = {
      {"FirstMatchWins",
       {{"key", "", "release", key_path(), "", "", "", "first"},
        {"key", "", "release", other, "", "", "", "second"}},
       "cosign:release",
       key_path(),
       "VALID"},
      {"KeyRefEqualsFullKeyId",
       {{"key", "cosign:full", "", "", "", "", "", ""}},
       "cosign:full",
       "cosign:full",
       "cosign verify-blob failed: exit status 1: cosign stand-in: cannot read key cosign:full\n"},
      {"WrongKeyFails",
       {{"key", "", "release", other, "", "", "", ""}},
       "cosign:release",
       other,
       "cosign verify-blob failed: exit status 1: cosign stand-in: invalid signature when "
       "validating ASN.1 encoded signature\n"},
      {"NoEntry",
       {{"key", "", "release", key_path(), "", "", "", ""}},
       "cosign:other",
       "",
       "cosign key not in trust policy: cosign:other"},
      // An empty name must not pick the first entry that happens to have no keyid.
      {"EmptyNameMatchesNothing",
       {{"key", key_path(), "", "", "", "", "", ""}},
       "cosign:",
       "",
       "cosign key not in trust policy: cosign:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own TempDir and CosignStandIn, so calls() counts only that case's runs.
    testing::TempDir dir;
    testing::CosignStandIn standin(dir.path().string());
    m_config.CosignBinary = standin.binary();
    m_config.TrustedKeys = c.entries;
    EXPECT_EQ(error_of(verify(key_signature(c.key_id))), c.expected);
    auto calls = standin.calls();
    if (c.expected_key_arg.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0][2], c.expected_key_arg);
    }
  }
}

TEST_F(CosignVerifierTest, KeylessWithPinnedSubject) {
  // The key entry whose keyid is "keyless" does not capture the cosign:keyless record. The keyless
  // entry with the pinned issuer and subject is used, and the result reports issuer and subject
  // instead of a KeyRef or the CI label.
  m_config.TrustedKeys = {{"key", "", "keyless", key_path(), "", "", "", "not keyless"},
                          {"keyless", "", "", "", k_issuer, k_subject, "", "CI"}};
  testing::TestCertificate cert = leaf();
  CosignVerifyResult result = verify(keyless_signature(cert));
  EXPECT_EQ(error_of(result), "VALID");
  EXPECT_EQ(result.Method, "keyless");
  EXPECT_EQ(result.Issuer, k_issuer);
  EXPECT_EQ(result.Identity, k_subject);
  EXPECT_TRUE(result.KeyRef.empty());

  auto calls = m_standin->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& args = calls[0];
  // Keyless argv passes the certificate as a .pem temp file and the pinned issuer and identity,
  // then the Rekor URL and the content file: twelve items.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[0], "verify-blob");
  EXPECT_EQ(args[1], "--signature");
  expect_temp_name(args[2], "cosign-verify-sig-");
  EXPECT_EQ(args[3], "--certificate");
  expect_temp_name(args[4], "cosign-verify-cert-", ".pem");
  EXPECT_EQ(
      std::vector<std::string>(args.begin() + 5, args.begin() + 11),
      (std::vector<std::string>{"--certificate-oidc-issuer", k_issuer, "--certificate-identity",
                                k_subject, "--rekor-url", k_rekor}));
  expect_temp_name(args[11], "cosign-verify-content-");
}

TEST_F(CosignVerifierTest, KeylessWithSubjectPatternAndNoRekorURL) {
  m_config.RekorURL.clear();
  config::CosignKey entry{"keyless", "", "", "", k_issuer, "", "", ""};
  // A pattern instead of a fixed subject is passed with --certificate-identity-regexp, and it also
  // becomes the reported Identity.
  entry.OIDCSubjectRegex = "^https://github\\.com/org/";
  m_config.TrustedKeys = {entry};
  // Told apart by issuer and certificate, without the "cosign:keyless" key id.
  shared::ManifestSignature signature = keyless_signature(leaf());
  signature.KeyID = "cosign:ci";
  CosignVerifyResult result = verify(signature);
  EXPECT_EQ(error_of(result), "VALID");
  EXPECT_EQ(result.Identity, "^https://github\\.com/org/");
  auto calls = m_standin->calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 10u);
  EXPECT_EQ(calls[0][7], "--certificate-identity-regexp");
  EXPECT_EQ(calls[0][8], "^https://github\\.com/org/");
}

TEST_F(CosignVerifierTest, KeylessRefusals) {
  config::CosignKey issuer_only{"keyless", "", "", "", k_issuer, "", "", ""};
  config::CosignKey exact{"keyless", "", "", "", k_issuer, k_subject, "", ""};
  config::CosignKey no_issuer{"keyless", "", "", "", "", k_subject, "", ""};
  struct Case {
    const char* name;
    std::vector<config::CosignKey> entries;
    std::string subject;
    std::string expected;
  };
  // Every refusal happens before the tool runs, which the check on calls() after the loop
  // confirms.
  const std::vector<Case> cases = {
      {"NoMatchingEntry",
       {exact},
       "https://github.com/evil/repo",
       std::string("cosign keyless identity not trusted (no matching keyless trust entry): "
                   "issuer=") +
           k_issuer + ", subject=https://github.com/evil/repo"},
      // The first match is final, even though the next entry would have matched properly.
      {"FirstMatchPinsNoIdentity",
       {issuer_only, exact},
       k_subject,
       "cosign keyless trust entry pins no certificate identity (subject or subject-regex "
       "required); refusing match-any verification"},
      {"EntryPinsNoIssuer",
       {no_issuer},
       k_subject,
       "cosign keyless trust entry pins no OIDC issuer; refusing verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_config.TrustedKeys = c.entries;
    EXPECT_EQ(error_of(verify(keyless_signature(leaf(c.subject), c.subject))), c.expected);
  }
  EXPECT_TRUE(m_standin->calls().empty());
}

TEST_F(CosignVerifierTest, KeylessCertificateForAnotherIdentityFails) {
  m_config.TrustedKeys = {{"keyless", "", "", "", k_issuer, k_subject, "", ""}};
  // The record claims the trusted subject, the certificate names someone else.
  shared::ManifestSignature signature =
      keyless_signature(leaf("https://github.com/evil/repo"), k_subject);
  // Trust matching uses the record's claimed subject, so only cosign's own certificate check can
  // catch that the leaf names another identity.
  CosignVerifyResult result = verify(signature);
  EXPECT_EQ(error_of(result),
            std::string("cosign keyless verify-blob failed: exit status 1: cosign stand-in: "
                        "certificate does not name ") +
                k_subject + "\n");
}

TEST_F(CosignVerifierTest, MissingExecutableIsAResultNotAnError) {
  m_config.CosignBinary = (m_dir / "bin") + "/no-such-cosign";
  CosignVerifier verifier = NewCosignVerifier(m_config);
  EXPECT_FALSE(verifier.Available());
  auto result = verifier.VerifyManifestSignature(EnforcementContext::background(), m_manifest,
                                                 key_signature("cosign:release"));
  ASSERT_TRUE(result);
  // A missing binary makes Available false and still gives a result, invalid with this error, not
  // a failed call.
  EXPECT_EQ(error_of(*result), "cosign binary not found on PATH");
}

TEST_F(CosignVerifierTest, TemporaryFileFailuresAreErrors) {
  m_config.TrustedKeys = {{"key", "", "release", key_path(), "", "", "", ""}};
  // With no temp directory, mkstemp fails on the content file and the call itself returns an
  // error.
  m_config.TempDir = m_dir / "missing";
  auto result = NewCosignVerifier(m_config).VerifyManifestSignature(
      EnforcementContext::background(), m_manifest, key_signature("cosign:release"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to create temp file: mkstemp " + (m_dir / "missing") +
                                          "/cosign-verify-content-XXXXXX: no such file or "
                                          "directory");
}

TEST_F(CosignVerifierTest, DeadlineStopsTheTool) {
  m_config.TrustedKeys = {{"key", "", "release", key_path(), "", "", "", ""}};
  // The script only sleeps 30 s and never finishes by itself. The 200 ms deadline must stop it,
  // report the deadline and still leave the temp directory empty.
  std::string slow = m_dir.write("bin/slow-cosign", "#!/bin/sh\nexec sleep 30\n");
  // owner_all includes the execute bit the script needs to run.
  fs::permissions(slow, fs::perms::owner_all);
  m_config.CosignBinary = slow;
  auto result = NewCosignVerifier(m_config).VerifyManifestSignature(
      EnforcementContext::with_timeout(std::chrono::milliseconds(200)), m_manifest,
      key_signature("cosign:release"));
  ASSERT_TRUE(result);
  EXPECT_EQ(error_of(*result), "cosign verify-blob failed: context deadline exceeded: ");
  EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp"));
}

TEST(IsCosignSignature, AlgorithmOrKeyIdPrefix) {
  struct Case {
    const char* key_id;
    const char* algorithm;
    bool expected;
  };
  // A key id counts only with the exact lowercase "cosign:" prefix. Of the algorithms shown,
  // cosign-ecdsa-p256 counts and cosign-ecdsa-p384 does not, and two empty fields never count.
  for (const Case& c : std::vector<Case>{{"local-key", "cosign-ecdsa-p256", true},
                                         {"cosign:release", "ecdsa-p256-sha256", true},
                                         {"cosign:keyless", "", true},
                                         {"Cosign:release", "ecdsa-p256-sha256", false},
                                         {"release", "cosign-ecdsa-p384", false},
                                         {"", "", false}}) {
    shared::ManifestSignature signature;
    signature.KeyID = c.key_id;
    signature.Algorithm = c.algorithm;
    EXPECT_EQ(IsCosignSignature(signature), c.expected) << c.key_id << " " << c.algorithm;
  }
}

TEST(CosignVerifyResultJSON, OmitsEmptyMembers) {
  CosignVerifyResult result;
  result.Method = "key";
  // valid and is_trusted are written even when false. key_ref, identity, issuer and error appear
  // only once set, and the member order is fixed, with error last.
  EXPECT_EQ(ToJSONObject(result).dump(), R"({"valid":false,"method":"key","is_trusted":false})");
  result.KeyRef = "cosign:k";
  result.Identity = "id";
  result.Issuer = "iss";
  result.Error = util::Error("no");
  EXPECT_EQ(
      ToJSONObject(result).dump(),
      R"({"valid":false,"method":"key","key_ref":"cosign:k","identity":"id","issuer":"iss","is_trusted":false,"error":"no"})");
}

}  // namespace
}  // namespace tessaline::verify
