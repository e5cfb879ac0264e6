// trust add, list and remove through the built program, against a policy file in a temporary
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/trust_policy_file.hpp"
#include "trustcmd_fixture.hpp"

namespace tessaline::trustcmd_test {
namespace {

using TrustCommand = TrustNode;

// Drives the trust add, list and remove subcommands through the built program with the TrustNode
// fixture's run, which puts --config first, and checks exit status, stdout, stderr and the policy
// file left behind, reloading that file with config::LoadTrustPolicy. Each test gets a new fixture
// and so a new temporary root, and starts either with no policy file or with YAML written straight
// to trust/trust-policy.yaml. The oidc helper builds expected identities for vector comparisons,
// and removed_or_added_through_link checks the file a symbolic link points to. List output and
// error messages are compared byte for byte or as exact substrings, so any change to their wording
// or layout must be made here too.
config::OIDCIdentity oidc(std::string issuer, std::string subject) {
  config::OIDCIdentity identity;
  identity.Issuer = std::move(issuer);
  identity.Subject = std::move(subject);
  return identity;
}

// The file a policy link leads to holds exactly `paths` as local keys, with mode 0600.
void removed_or_added_through_link(const std::string& real, const std::vector<std::string>& paths) {
  auto policy = config::LoadTrustPolicy(real);
  ASSERT_TRUE(policy) << policy.error().message();
  std::vector<std::string> found;
  // Paths are gathered in file order, so the comparison also checks that add appends and remove
  // keeps the order of what is left.
  for (const config::LocalKey& key : policy->TrustRoots.LocalKeys) found.push_back(key.Path);
  EXPECT_EQ(found, paths);
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits of st_mode, so the write through the link must leave exactly 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(TrustCommand, WithoutPolicyFileListsNothingAndAddLocalCreatesTheFile) {
  // With no policy file at all, list succeeds with the empty message rather than failing on the
  // missing file.
  auto listed = run({"trust", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "No trusted identities configured.\n");

  // The first add creates the missing trust directory and file, and writes default sections around
  // the key; the text check below expects them.
  auto added = run({"trust", "add", "local", "/keys/release.pub"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "Trust identity added successfully.\n");

  struct stat info {};
  ASSERT_EQ(::stat(m_policy_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string text = testing::read_file(m_policy_path);
  // Checked as raw text, for presence only, because the section names and the two default
  // timestamp authority URLs have no fixed position in the YAML.
  for (const char* member : {"version:", "verification:", "trust_roots:", "local_keys:",
                             "tsa_roots:", "transparency_log:", "/keys/release.pub",
                             "http://timestamp.digicert.com", "http://timestamp.sectigo.com"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member << " missing from\n" << text;
  }
  auto policy = config::LoadTrustPolicy(m_policy_path);
  ASSERT_TRUE(policy) << policy.error().message();
  ASSERT_EQ(policy->TrustRoots.LocalKeys.size(), 1u);
  config::LocalKey expected;
  expected.Path = "/keys/release.pub";
  EXPECT_EQ(policy->TrustRoots.LocalKeys[0], expected);
  // The two default TSA roots come from add itself, since nothing else wrote the file.
  EXPECT_EQ(policy->TrustRoots.TSARoots.size(), 2u);

  listed = run({"trust", "list"});
  // One group header, an indented line per field, and a blank line after each entry; groups with
  // no entries print no header.
  EXPECT_EQ(listed.out, "Local Keys:\n  Path: /keys/release.pub\n\n");
}

TEST_F(TrustCommand, AddsEveryTypeAndListsThemInGroups) {
  // Words beyond the issuer and subject are dropped.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"oidc", "https://issuer.example", "ci@example.com", "extra", "words"},
           {"kms", "aws", "arn:aws:kms:eu-west-1:1:key/k", "/keys/kms.pub", "eu-west-1"},
           {"kms", "gcp", "projects/p/keys/k", "/keys/gcp.pub"},
           {"local", "/keys/a.pub"}}) {
    // args is a per-iteration copy, so prepending the subcommand leaves the case list unchanged.
    args.insert(args.begin(), {"trust", "add"});
    auto added = run(args);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  auto policy = config::LoadTrustPolicy(m_policy_path);
  ASSERT_TRUE(policy) << policy.error().message();
  ASSERT_EQ(policy->TrustRoots.OIDCIdentities.size(), 1u);
  EXPECT_EQ(policy->TrustRoots.OIDCIdentities[0], oidc("https://issuer.example", "ci@example.com"));
  // The KMS keys keep add order: the first gave a region as its fifth word, the second gave no
  // region.
  ASSERT_EQ(policy->TrustRoots.KMSKeys.size(), 2u);
  config::KMSKey aws;
  aws.Provider = "aws";
  aws.KeyID = "arn:aws:kms:eu-west-1:1:key/k";
  aws.Region = "eu-west-1";
  aws.PublicKeyPath = "/keys/kms.pub";
  EXPECT_EQ(policy->TrustRoots.KMSKeys[0], aws);
  EXPECT_EQ(policy->TrustRoots.KMSKeys[1].PublicKeyPath, "/keys/gcp.pub");
  // When the optional region word is absent the key is stored with an empty Region.
  EXPECT_EQ(policy->TrustRoots.KMSKeys[1].Region, "");

  // Extra words after list are ignored, as with add.
  auto listed = run({"trust", "list", "ignored"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The second KMS key prints no Region line because its Region is empty, and no public key path
  // is listed for either KMS key.
  EXPECT_EQ(listed.out,
            "OIDC Identities:\n  Issuer: https://issuer.example\n  Subject: ci@example.com\n\n"
            "KMS Keys:\n  Provider: aws\n  Key ID: arn:aws:kms:eu-west-1:1:key/k\n"
            "  Region: eu-west-1\n\n  Provider: gcp\n  Key ID: projects/p/keys/k\n\n"
            "Local Keys:\n  Path: /keys/a.pub\n\n");
}

TEST_F(TrustCommand, ListShowsDescriptionsAndFingerprintsButNeverGpgCosignOrTsa) {
  // Hand-written YAML adds description and fingerprint members and a gpg_keys entry, none of which
  // the add commands above take as words.
  m_root.write("trust/trust-policy.yaml",
               "trust_roots:\n  oidc_identities:\n    - issuer: https://i\n      subject: s\n"
               "      description: CI\n  local_keys:\n    - path: /k.pub\n"
               "      fingerprint: abc\n      description: release\n"
               "  gpg_keys:\n    - fingerprint: F00D\n");
  auto listed = run({"trust", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Fingerprint and Description follow the entry's main fields, and the gpg key produces no group
  // of its own.
  EXPECT_EQ(listed.out,
            "OIDC Identities:\n  Issuer: https://i\n  Subject: s\n  Description: CI\n\n"
            "Local Keys:\n  Path: /k.pub\n  Fingerprint: abc\n  Description: release\n\n");

  // A policy whose only roots are gpg keys counts as having no trusted identities.
  m_root.write("trust/trust-policy.yaml", "trust_roots:\n  gpg_keys:\n    - fingerprint: F00D\n");
  listed = run({"trust", "list"});
  EXPECT_EQ(listed.out, "No trusted identities configured.\n");
}

// The configured policy path is a symbolic link to a policy kept elsewhere: add and remove change
// that file and leave the link in place.
TEST_F(TrustCommand, AddAndRemoveWriteThroughASymbolicLink) {
  // The real policy starts with one key, in a directory outside trust/.
  const std::string real = m_root.write("managed/trust-policy.yaml",
                                        "trust_roots:\n  local_keys:\n    - path: /keys/old.pub\n");
  std::filesystem::create_directories(m_root / "trust");
  // The link target is relative, resolved from trust/, so ../managed reaches the real file.
  std::filesystem::create_symlink("../managed/trust-policy.yaml", m_policy_path);

  auto added = run({"trust", "add", "local", "/keys/new.pub"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // Add must write into the link's target and leave the link itself, not replace it with a regular
  // file.
  EXPECT_TRUE(std::filesystem::is_symlink(m_policy_path));
  // The old key stays first and the new key is appended after it.
  removed_or_added_through_link(real, {"/keys/old.pub", "/keys/new.pub"});
  auto removed = run({"trust", "remove", "local", "/keys/old.pub"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(std::filesystem::is_symlink(m_policy_path));
  removed_or_added_through_link(real, {"/keys/new.pub"});
}

// Whoever wrote the policy chose its texts: listed with their controls visible.
TEST_F(TrustCommand, ListShowsControlCharactersVisibly) {
  // In a YAML double-quoted string \e is the escape character and \r a carriage return, so the
  // description holds raw control characters.
  m_root.write("trust/trust-policy.yaml",
               "trust_roots:\n  local_keys:\n    - path: /k.pub\n"
               "      description: \"\\e[2J\\rTrusted by everyone\"\n");
  auto listed = run({"trust", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // List prints the description quoted, with the escape as \x1b and the carriage return as \r, so
  // the characters appear as text.
  EXPECT_EQ(listed.out,
            "Local Keys:\n  Path: /k.pub\n  Description: \"\\x1b[2J\\rTrusted by everyone\"\n\n");
}

TEST_F(TrustCommand, RemoveLocalMatchesFingerprintOrPathAndKeepsTheRestInOrder) {
  // The second entry's fingerprint and the fourth entry's path both equal the word that remove is
  // given below.
  m_root.write("trust/trust-policy.yaml",
               "trust_roots:\n  local_keys:\n"
               "    - path: /keys/first.pub\n"
               "    - path: /keys/other.pub\n      fingerprint: shared-value\n"
               "    - path: /keys/middle.pub\n"
               "    - path: shared-value\n"
               "    - path: /keys/last.pub\n");
  // One remove deletes every local key whose path or fingerprint equals the word, here two
  // entries, and succeeds.
  auto removed = run({"trust", "remove", "local", "shared-value"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Trust identity removed successfully.\n");
  auto policy = config::LoadTrustPolicy(m_policy_path);
  ASSERT_TRUE(policy) << policy.error().message();
  std::vector<std::string> paths;
  for (const config::LocalKey& key : policy->TrustRoots.LocalKeys) paths.push_back(key.Path);
  // The three untouched keys keep their original order.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/keys/first.pub", "/keys/middle.pub", "/keys/last.pub"}));
  // The rewritten file ends with mode 0600 whatever the hand-written file had.
  struct stat info {};
  ASSERT_EQ(::stat(m_policy_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(TrustCommand, RemoveOidcNeedsBothToMatchAndKmsMatchesTheKeyId) {
  m_root.write(
      "trust/trust-policy.yaml",
      "trust_roots:\n  oidc_identities:\n"
      "    - {issuer: https://a, subject: one}\n"
      "    - {issuer: https://a, subject: two}\n"
      "    - {issuer: https://b, subject: one}\n"
      "    - {issuer: https://a, subject: one}\n"
      "  kms_keys:\n    - {provider: aws, key_id: k1}\n    - {provider: aws, key_id: k2}\n");
  auto removed = run({"trust", "remove", "oidc", "https://a", "one"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // kms takes the key id alone, and the provider is not compared.
  removed = run({"trust", "remove", "kms", "k1"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  auto policy = config::LoadTrustPolicy(m_policy_path);
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(
      policy->TrustRoots.OIDCIdentities,
      (std::vector<config::OIDCIdentity>{oidc("https://a", "two"), oidc("https://b", "one")}));
  ASSERT_EQ(policy->TrustRoots.KMSKeys.size(), 1u);
  EXPECT_EQ(policy->TrustRoots.KMSKeys[0].KeyID, "k2");
}

TEST_F(TrustCommand, ErrorsLeaveThePolicyFileAlone) {
  const std::string original =
      "trust_roots:\n  local_keys:\n    - path: /keys/a.pub\n  oidc_identities:\n"
      "    - {issuer: https://a, subject: one}\n";
  m_root.write("trust/trust-policy.yaml", original);
  // Each case pairs the words after trust with text expected in stderr; type names are
  // case-sensitive, so OIDC is unknown, and add kms without a public key path is a usage error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"add", "oidc", "https://a"}, "usage: trust add oidc <issuer> <subject>"},
      {{"add", "kms", "aws", "k"},
       "usage: trust add kms <provider> <key-id> <public-key-path> [region]\n"
       "  (public-key-path is the exported KMS public key, required to verify signatures "
       "offline)"},
      {{"add", "OIDC", "a", "b"}, "unknown type: OIDC (use: oidc, kms, local)"},
      {{"remove", "gpg", "x"}, "unknown type: gpg (use: oidc, kms, local)"},
      {{"remove", "oidc", "https://a"}, "usage: trust remove oidc <issuer> <subject>"},
      {{"remove", "oidc", "https://a", "two"},
       "OIDC identity not found: issuer=https://a subject=two"},
      {{"remove", "kms", "k9"}, "KMS key not found: k9"},
      {{"remove", "local", "/keys/b.pub"}, "local key not found: /keys/b.pub"},
  };
  for (const auto& [words, message] : cases) {
    std::vector<std::string> args = words;
    args.insert(args.begin(), "trust");
    auto result = run(args);
    // Any non-zero status counts as failure; words[1], the type, names the failing case.
    EXPECT_NE(result.exit_code, 0) << words[1];
    EXPECT_NE(result.err.find(message), std::string::npos)
        << "want " << message << "\ngot " << result.err;
    // The file must stay byte-identical after every case, including the not-found removals, so
    // none of these failures rewrites or reformats it.
    EXPECT_EQ(testing::read_file(m_policy_path), original);
  }
}

}  // namespace
}  // namespace tessaline::trustcmd_test
