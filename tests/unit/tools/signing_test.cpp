#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/trust_policy.hpp"
#include "manifest/read.hpp"
#include "pack/packer.hpp"
#include "pack/signing_key.hpp"
#include "pack_fixture.hpp"
#include "support/pki.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "verify/verifier.hpp"

namespace tessaline::pack {
namespace {

using testing::KeyType;
using testing::TempDir;
using testing::TestKey;

// The node's trust policy with one local key, matched by fingerprint or by key id.
config::TrustPolicy policy_trusting(const std::string& public_key_path,
                                    const std::string& fingerprint, const std::string& key_id) {
  config::TrustPolicy policy;
  policy.Verification.Required = true;
  policy.AddLocalKey(public_key_path, key_id, fingerprint, "packer test key");
  return policy;
}

verify::VerifyResult verify_with(const config::TrustPolicy& policy,
                                 const shared::TessalineManifest& m) {
  std::ostringstream diagnostics;
  verify::VerifierOptions options;
  options.diagnostics = &diagnostics;
  auto result = verify::NewVerifier(policy, options).VerifyV2(m);
  EXPECT_TRUE(result);
  return result ? *result : verify::VerifyResult{};
}

// Replaces the first occurrence of `from` in the manifest's bytes and parses the result again.
shared::TessalineManifest altered(const shared::TessalineManifest& m, const std::string& from,
                                  const std::string& to) {
  std::string raw = m.RawJSON;
  const size_t at = raw.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) raw.replace(at, from.size(), to);
  auto parsed = manifest::Read(raw);
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? parsed->record : shared::TessalineManifest{};
}

struct KeyCase {
  KeyType type;
  std::string algorithm;
};

class PackSigningTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PackSigningTest, TheNodesVerifierAcceptsTheSignatureAndRejectsAnAlteredManifest) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  const TestKey key = TestKey::Generate(GetParam().type);
  PackOptions options = sample_options(dir / "src", dir / "out");
  options.key_path = dir.write("key.pem", key.private_pem());
  const std::string public_path = dir.write("key.pub", key.public_pem());

  auto summary = Pack(options);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->algorithm, GetParam().algorithm);
  EXPECT_EQ(summary->key_id, key.fingerprint()) << "by default the key is named by its fingerprint";

  const shared::TessalineManifest m = read_manifest(summary->manifest_path);
  ASSERT_EQ(m.Signatures.size(), 1u);
  EXPECT_EQ(m.Signatures[0].KeyID, key.fingerprint());
  EXPECT_EQ(m.Signatures[0].Algorithm, GetParam().algorithm);
  EXPECT_FALSE(m.Signatures[0].Timestamp.is_zero());

  const config::TrustPolicy trusted = policy_trusting(public_path, key.fingerprint(), "");
  const verify::VerifyResult good = verify_with(trusted, m);
  EXPECT_TRUE(good.Valid) << (good.Error ? good.Error->message() : "");
  EXPECT_EQ(good.Type, "local");
  EXPECT_EQ(good.Identity, key.fingerprint());
  EXPECT_EQ(good.Algorithm, GetParam().algorithm);
  EXPECT_EQ(good.ValidSignatures, 1);

  // Any change to what the signature covers breaks it: a file's mode, a file's digest, the ID.
  const std::string other_hash = std::string(64, 'f');
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"mode\":420", "\"mode\":438"},
           {util::Sha256Hex("libc"), other_hash},
           {"\"id\":\"sample-v1\"", "\"id\":\"sample-v2\""}}) {
    const verify::VerifyResult bad = verify_with(trusted, altered(m, from, to));
    EXPECT_FALSE(bad.Valid) << from;
    ASSERT_TRUE(bad.Error) << from;
    EXPECT_EQ(bad.Error->message().rfind("signature verification failed", 0), 0u)
        << bad.Error->message();
  }

  // Another key of the same kind, trusted under the same name, does not verify it either.
  const TestKey other = TestKey::Generate(GetParam().type);
  const std::string other_path = dir.write("other.pub", other.public_pem());
  EXPECT_FALSE(verify_with(policy_trusting(other_path, key.fingerprint(), ""), m).Valid);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, PackSigningTest,
                         ::testing::Values(KeyCase{KeyType::ed25519, "ed25519"},
                                           KeyCase{KeyType::ecdsa_p256, "ecdsa-p256-sha256"},
                                           KeyCase{KeyType::ecdsa_p384, "ecdsa-p384-sha384"},
                                           KeyCase{KeyType::rsa, "rsa-pss-sha256"}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           std::string name = info.param.algorithm;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(PackSigningKeyIdTest, AGivenKeyIdIsWhatTheTrustPolicyMatches) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  const TestKey key = TestKey::Generate(KeyType::ed25519);
  PackOptions options = sample_options(dir / "src", dir / "out");
  options.key_path = dir.write("key.pem", key.private_pem());
  options.key_id = "release-2024";
  auto summary = Pack(options);
  ASSERT_TRUE(summary) << summary.error().message();
  const shared::TessalineManifest m = read_manifest(summary->manifest_path);
  ASSERT_EQ(m.Signatures.size(), 1u);
  EXPECT_EQ(m.Signatures[0].KeyID, "release-2024");
  const std::string public_path = dir.write("key.pub", key.public_pem());
  const verify::VerifyResult result =
      verify_with(policy_trusting(public_path, "", "release-2024"), m);
  EXPECT_TRUE(result.Valid) << (result.Error ? result.Error->message() : "");
  EXPECT_EQ(result.Identity, "release-2024");
  EXPECT_FALSE(verify_with(policy_trusting(public_path, key.fingerprint(), ""), m).Valid)
      << "the fingerprint no longer names this signature";
}

std::string traditional_pem(const TestKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(
      PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr),
      1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

TEST(SigningKeyTest, TraditionalPEMFormsAreRead) {
  for (KeyType type : {KeyType::ecdsa_p256, KeyType::ecdsa_p384, KeyType::rsa}) {
    const TestKey key = TestKey::Generate(type);
    const std::string pem = traditional_pem(key);
    ASSERT_EQ(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << pem;
    auto loaded = SigningKey::FromPEM(pem, "key.pem");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->algorithm(), key.algorithm());
    EXPECT_EQ(loaded->fingerprint(), key.fingerprint());
  }
}

// A PEM private key of a kind manifests are not signed with.
std::string generated_pem(const char* algorithm, const char* curve = nullptr) {
  EVP_PKEY* key = curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, curve)
                                   : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  EXPECT_NE(key, nullptr) << algorithm;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

std::string encrypted_pem(const TestKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  const char passphrase[] = "secret";
  PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_256_cbc(), passphrase,
                                sizeof passphrase - 1, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

TEST(SigningKeyTest, KeysThatCannotSignManifestsAreRefused) {
  const TestKey ed25519 = TestKey::Generate(KeyType::ed25519);
  struct Case {
    std::string label;
    std::string pem;
    std::string error;
  };
  const Case cases[] = {
      {"P-521", generated_pem("EC", "P-521"),
       "unsupported key k.pem: ECDSA curve secp521r1 is not supported (use P-256 or P-384)"},
      {"X25519", generated_pem("X25519"),
       "unsupported key k.pem: X25519 keys are not supported (use Ed25519, ECDSA P-256 or P-384, "
       "or RSA)"},
      {"public key", ed25519.public_pem(),
       "failed to parse private key k.pem: the file holds a public key or certificate, not a "
       "private key"},
      {"encrypted", encrypted_pem(ed25519),
       "failed to parse private key k.pem: the key is encrypted; give an unencrypted PEM key"},
      {"not PEM", "hello", "failed to parse private key k.pem: "},
  };
  for (const Case& c : cases) {
    auto loaded = SigningKey::FromPEM(c.pem, "k.pem");
    ASSERT_FALSE(loaded) << c.label;
    EXPECT_EQ(loaded.error().message().substr(0, c.error.size()), c.error)
        << c.label << ": " << loaded.error().message();
  }
}

}  // namespace
}  // namespace tessaline::pack
