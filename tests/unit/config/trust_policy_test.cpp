/*
 * Checks the trust-policy configuration: the Add functions append entries to per-kind lists under
 * TrustRoots, GetGPGFingerprints picks one identifier per usable GPG entry, and Validate reports
 * the first problem it finds as an error message. Each test starts from DefaultTrustPolicy. The
 * assertions show that this default already holds two TSA roots and requires verification, but has
 * no other roots. The Validate table edits a fresh policy for each case, so no case sees another
 * case's entries.
 */
#include "config/trust_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.hpp"

namespace tessaline::config {
namespace {

using testing::TempDir;

// Two identical OIDC identities give two entries, so callers must avoid duplicates themselves. The
// expected structs show that fields the Add functions take no argument for stay empty: the fourth
// OIDC field, the fourth and fifth KMS fields and the seventh cosign field.
TEST(TrustPolicyTest, AddFunctionsAppendWithoutLookingForDuplicates) {
  TrustPolicy p = DefaultTrustPolicy();
  p.AddOIDCIdentity("iss", "sub", "re", "d1");
  p.AddOIDCIdentity("iss", "sub", "re", "d1");
  p.AddKMSKey("gcp", "gcpkms://k", "europe", "d2");
  p.AddLocalKey("/k.pub", "kid", "fp", "d3");
  p.AddTSARoot("Mine", "/tsa.pem", "https://tsa.test");
  p.AddGPGKey("FPR", "KID", "uid", "/g.asc", "hkps://ks", "d4");
  p.AddCosignKey("key", "ref", "ckid", "/c.pub", "ciss", "csub", "d5");

  ASSERT_EQ(p.TrustRoots.OIDCIdentities.size(), 2u);
  EXPECT_EQ(p.TrustRoots.OIDCIdentities[1], (OIDCIdentity{"iss", "sub", "re", "", "d1"}));
  EXPECT_EQ(p.TrustRoots.KMSKeys.at(0), (KMSKey{"gcp", "gcpkms://k", "europe", "", "", "d2"}));
  EXPECT_EQ(p.TrustRoots.LocalKeys.at(0), (LocalKey{"/k.pub", "kid", "fp", "d3"}));
  // Three roots: the two from DefaultTrustPolicy, then the added one at index 2.
  ASSERT_EQ(p.TrustRoots.TSARoots.size(), 3u);
  EXPECT_EQ(p.TrustRoots.TSARoots[2], (TSARoot{"Mine", "/tsa.pem", "https://tsa.test"}));
  EXPECT_EQ(p.TrustRoots.GPGKeys.at(0), (GPGKey{"FPR", "KID", "uid", "/g.asc", "hkps://ks", "d4"}));
  EXPECT_EQ(p.TrustRoots.CosignKeys.at(0),
            (CosignKey{"key", "ref", "ckid", "/c.pub", "ciss", "csub", "", "d5"}));
}

// Each GPG entry yields its fingerprint, or its key id when the fingerprint is empty. An entry
// with neither is skipped, so four entries give three strings, in the order they were added.
TEST(TrustPolicyTest, GPGFingerprintsFallBackToKeyIDs) {
  TrustPolicy p = DefaultTrustPolicy();
  EXPECT_TRUE(p.GetGPGFingerprints().empty());
  p.AddGPGKey("FPR1", "KID1", "", "", "", "");
  p.AddGPGKey("", "KID2", "", "", "", "");
  p.AddGPGKey("", "", "only a user id", "", "", "");
  p.AddGPGKey("FPR4", "", "", "", "", "");
  EXPECT_EQ(p.GetGPGFingerprints(), (std::vector<std::string>{"FPR1", "KID2", "FPR4"}));
}

// Every message names the entry kind and its zero-based index. Kinds are checked in a fixed order,
// GPG before cosign. Method words match exactly: "KEY" in capitals passes with nothing else set,
// so only "key" and "keyless" bring their own requirements.
TEST(TrustPolicyTest, ValidateReportsTheFirstProblem) {
  TempDir dir;
  std::string key_file = dir.write("key.pub", "key");
  std::string missing = dir / "missing.pub";
  struct Case {
    const char* name;
    std::function<void(TrustPolicy&)> edit;
    std::string want;  // empty: valid
  };
  // The default policy requires verification, so a case expecting success must add a root other
  // than a TSA root or switch Required off.
  const Case cases[] = {
      {"default policy", [](TrustPolicy&) {},
       "verification required but no trust roots configured"},
      {"TSA roots do not count", [](TrustPolicy& p) { p.AddTSARoot("x", "/x.pem", ""); },
       "verification required but no trust roots configured"},
      {"nothing required, nothing configured",
       [](TrustPolicy& p) { p.Verification.Required = false; }, ""},
      {"valid local key", [&](TrustPolicy& p) { p.AddLocalKey(key_file, "", "", ""); }, ""},
      {"GPG entry without fingerprint or key id",
       [](TrustPolicy& p) {
         // Entry 0 is valid, so the error at index 1 shows the check walks past good entries.
         p.AddGPGKey("F", "", "", "", "", "");
         p.AddGPGKey("", "", "user", "", "", "");
       },
       "GPG key 1: fingerprint or keyid is required"},
      {"GPG problems come before cosign problems",
       [](TrustPolicy& p) {
         // The cosign entry is added first and is invalid too, yet the GPG error is reported: the
         // order of kinds decides, not the order of insertion.
         p.AddCosignKey("", "", "", "", "", "", "");
         p.AddGPGKey("", "", "", "", "", "");
       },
       "GPG key 0: fingerprint or keyid is required"},
      {"cosign without method",
       [](TrustPolicy& p) { p.AddCosignKey("", "ref", "", "", "", "", ""); },
       "cosign key 0: method is required (key or keyless)"},
      {"cosign key without reference",
       [](TrustPolicy& p) {
         // A public key path alone satisfies the key method; a key id alone does not.
         p.AddCosignKey("key", "", "", "/c.pub", "", "", "");
         p.AddCosignKey("key", "", "kid", "", "", "", "");
       },
       "cosign key 1: key_ref or public_key_path is required for key-based method"},
      {"cosign keyless without issuer",
       [](TrustPolicy& p) { p.AddCosignKey("keyless", "", "", "", "", "sub", ""); },
       "cosign key 0: oidc_issuer is required for keyless method"},
      {"cosign other method words pass",
       [](TrustPolicy& p) { p.AddCosignKey("KEY", "", "", "", "", "", ""); }, ""},
      {"OIDC without issuer", [](TrustPolicy& p) { p.AddOIDCIdentity("", "s", "", ""); },
       "OIDC identity 0: issuer is required"},
      {"OIDC without subject",
       [](TrustPolicy& p) {
         // A subject_regex alone is enough for entry 0; entry 1 has neither.
         p.AddOIDCIdentity("i", "", "^re$", "");
         p.AddOIDCIdentity("i", "", "", "");
       },
       "OIDC identity 1: subject or subject_regex is required"},
      {"KMS without provider", [](TrustPolicy& p) { p.AddKMSKey("", "awskms://k", "", ""); },
       "KMS key 0: provider is required"},
      {"KMS without key id", [](TrustPolicy& p) { p.AddKMSKey("aws", "", "", ""); },
       "KMS key 0: key_id is required"},
      {"local key without path", [](TrustPolicy& p) { p.AddLocalKey("", "kid", "", ""); },
       "local key 0: path is required"},
      {"local key that cannot be examined",
       [&](TrustPolicy& p) {
         // The existing file passes; the missing one fails with the underlying stat error appended
         // after the path.
         p.AddLocalKey(key_file, "", "", "");
         p.AddLocalKey(missing, "", "", "");
       },
       "local key 1: cannot access " + missing + ": stat " + missing +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    TrustPolicy p = DefaultTrustPolicy();
    c.edit(p);
    auto valid = p.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error().message();
    } else {
      // ASSERT_FALSE leaves the whole test on failure, so error() is never read from a successful
      // result.
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error().message(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaline::config
