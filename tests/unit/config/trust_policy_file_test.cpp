/*
 * Tests for the trust policy file. LoadTrustPolicy decodes YAML over DefaultTrustPolicy() and
 * returns the default when the file is missing. ParseTrustPolicy and EncodeTrustPolicy convert in
 * memory, and an Encode-then-Parse round trip must reproduce the policy, even for texts YAML would
 * otherwise reinterpret. SaveTrustPolicy encodes first, creates missing parent directories,
 * follows symbolic links to their final target and leaves that file with mode 0600. Failures are
 * checked by a prefix naming the failing step: read, parse, marshal, create directory or write.
 */
#include "config/trust_policy_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::config {
namespace {

using testing::TempDir;

// A policy with every member set, and texts that YAML would otherwise read differently.
TrustPolicy full_policy() {
  // Starting from the default keeps untouched members at their default values. Each list gets one
  // entry whose texts include quotes, '#', a newline, surrounding spaces, non-ASCII, and words
  // that look like a number, null or a boolean, to make the encoder quote them.
  TrustPolicy p = DefaultTrustPolicy();
  p.Version = "2";
  // The order matches the written keys: required, minimum_signatures, allow_expired_certs.
  p.Verification = {false, 3, false};
  p.TrustRoots.OIDCIdentities.push_back({"https://token.actions.githubusercontent.com",
                                         "repo:org/app:ref:refs/heads/main", "^repo:org/.*$",
                                         "/etc/tess/fulcio.pem", "CI \"builds\": #1"});
  p.TrustRoots.KMSKeys.push_back({"aws", "awskms://arn:aws:kms:eu-west-1:1:key/abc", "eu-west-1",
                                  "/etc/tess/kms.pem", "SHA256:AB:CD", "multi\nline"});
  p.TrustRoots.LocalKeys.push_back({"/etc/tess/keys/a.pub", "123", "null", " padded "});
  p.TrustRoots.GPGKeys.push_back({"0123456789ABCDEF0123456789ABCDEF01234567", "89ABCDEF",
                                  "Ops <ops@example.com>", "/etc/tess/ops.asc",
                                  "hkps://keys.openpgp.org", "yes"});
  p.TrustRoots.CosignKeys.push_back({"keyless", "", "", "", "https://accounts.google.com",
                                     "ops@example.com", "^.*@example\\.com$", "ünïcödé ✓"});
  // This assignment replaces the two default time-stamp roots instead of adding to them.
  p.TrustRoots.TSARoots = {{"FreeTSA", "/etc/tess/freetsa.pem", "https://freetsa.org/tsr"}};
  p.TransparencyLog = {true, "https://rekor.internal", "/etc/tess/rekor.pub"};
  return p;
}

// The default policy is version "1.0", verification {true, 1, true}, no identity or key entries,
// two built-in time-stamp roots with empty certificates, and a transparency log that is not
// required.
TEST(TrustPolicyFileTest, MissingFileGivesTheDefaultPolicy) {
  TempDir dir;
  auto loaded = LoadTrustPolicy(dir / "absent.yaml");
  ASSERT_TRUE(loaded) << loaded.error().message();
  const TrustPolicy& p = *loaded;
  EXPECT_EQ(p, DefaultTrustPolicy());
  EXPECT_EQ(p.Version, "1.0");
  EXPECT_EQ(p.Verification, (Verification{true, 1, true}));
  EXPECT_TRUE(p.TrustRoots.OIDCIdentities.empty());
  EXPECT_TRUE(p.TrustRoots.GPGKeys.empty());
  ASSERT_EQ(p.TrustRoots.TSARoots.size(), 2u);
  EXPECT_EQ(p.TrustRoots.TSARoots[0].Name, "DigiCert");
  EXPECT_EQ(p.TrustRoots.TSARoots[1].Name, "Sectigo");
  for (const TSARoot& root : p.TrustRoots.TSARoots) {
    EXPECT_EQ(root.Certificate, "");
    // Prefix check: the URL must start with "http", which covers both http and https.
    EXPECT_EQ(root.URL.rfind("http", 0), 0u) << root.URL;
  }
  EXPECT_EQ(p.TransparencyLog, (TransparencyLog{false, "https://rekor.sigstore.dev", ""}));
}

// A list present in the file replaces the default list wholesale, and tsa_roots: [] or ~ clears
// it. An unquoted 1.0 is kept as the text "1.0". Unknown keys are ignored at any depth, and a null
// list element becomes a default-constructed entry.
TEST(TrustPolicyFileTest, FileIsDecodedOverTheDefaults) {
  struct Case {
    const char* yaml;
    TrustPolicy want;
  };
  TrustPolicy only_version = DefaultTrustPolicy();
  only_version.Version = "1.0";
  TrustPolicy custom_tsa = DefaultTrustPolicy();
  custom_tsa.TrustRoots.TSARoots = {{"Mine", "/etc/tess/tsa.pem", ""}};
  TrustPolicy no_tsa = DefaultTrustPolicy();
  no_tsa.TrustRoots.TSARoots.clear();
  TrustPolicy partial = DefaultTrustPolicy();
  partial.Verification.Required = false;
  partial.TransparencyLog.Required = true;
  // The trailing {} is the entry produced by the "- ~" element.
  partial.TrustRoots.GPGKeys = {{"ABCD", "", "", "", "", ""}, {}};
  const Case cases[] = {
      {"version: \"1.0\"\n", only_version},
      {"version: 1.0\n", only_version},
      {"trust_roots:\n  tsa_roots:\n    - name: Mine\n      certificate: /etc/tess/tsa.pem\n",
       custom_tsa},
      {"trust_roots: {tsa_roots: []}\n", no_tsa},
      {"trust_roots: {tsa_roots: ~}\n", no_tsa},
      {"verification: {required: false}\ntransparency_log: {required: true}\n"
       "trust_roots:\n  gpg_keys:\n    - fingerprint: ABCD\n      unknown: 1\n    - ~\n"
       "extra: [ignored]\n",
       partial},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto loaded = LoadTrustPolicy(dir.write("trust.yaml", c.yaml));
    ASSERT_TRUE(loaded) << c.yaml << ": " << loaded.error().message();
    EXPECT_EQ(*loaded, c.want) << c.yaml;
  }
}

// Each case must carry the parse prefix. Numbers too large for 64 bits report the overflow, and a
// list member given a scalar fails. A list element path includes its index, as in gpg_keys[0].
TEST(TrustPolicyFileTest, BadFilesFailWithTheirCause) {
  const std::pair<const char*, const char*> cases[] = {
      {"verification: [", "failed to parse trust policy: yaml: line 1, column"},
      {"verification: {minimum_signatures: many}",
       "failed to parse trust policy: yaml: line 1: verification.minimum_signatures: cannot "
       "unmarshal !!str \"many\" into integer"},
      {"verification: {minimum_signatures: 99999999999999999999}",
       "verification.minimum_signatures: integer 99999999999999999999 does not fit in 64 bits"},
      {"verification: {required: maybe}", "verification.required: cannot unmarshal !!str"},
      {"trust_roots: {tsa_roots: DigiCert}",
       "trust_roots.tsa_roots: cannot unmarshal !!str \"DigiCert\" into list"},
      {"trust_roots:\n  gpg_keys:\n    - ABCD\n",
       "yaml: line 3: trust_roots.gpg_keys[0]: cannot unmarshal !!str \"ABCD\" into mapping"},
      {"trust_roots:\n  local_keys:\n    - path: [a]\n",
       "trust_roots.local_keys[0].path: cannot unmarshal !!seq into string"},
      {"version: [1]", "version: cannot unmarshal !!seq into string"},
      {"- 1", "document: cannot unmarshal !!seq into mapping"},
  };
  for (const auto& [yaml, want] : cases) {
    TempDir dir;
    auto loaded = LoadTrustPolicy(dir.write("trust.yaml", yaml));
    ASSERT_FALSE(loaded) << yaml;
    const std::string& message = loaded.error().message();
    EXPECT_EQ(message.rfind("failed to parse trust policy: ", 0), 0u) << message;
    EXPECT_NE(message.find(want), std::string::npos) << yaml << ": " << message;
  }
}

// A directory at the path exists, so the load is a read failure, not a fallback to the default
// policy.
TEST(TrustPolicyFileTest, UnreadableFileFailsToRead) {
  TempDir dir;
  std::filesystem::create_directory(dir / "trust.yaml");
  auto loaded = LoadTrustPolicy(dir / "trust.yaml");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to read trust policy: read " + (dir / "trust.yaml") + ": is a directory");
}

// A FIFO with no writer could block and /dev/zero never ends. Both are refused by file type before
// any read.
TEST(TrustPolicyFileTest, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = dir / "trust.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/zero", "failed to read trust policy: read /dev/zero: not a regular file"},
      {fifo, "failed to read trust policy: read " + fifo + ": not a regular file"},
  };
  for (const Case& c : cases) {
    auto loaded = LoadTrustPolicy(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().message(), c.message);
  }
}

// A policy path that is a symbolic link (as when the policy is managed elsewhere and linked in):
// saving replaces the file the link leads to, beside it, and keeps the link.
TEST(TrustPolicyFileTest, SavingThroughASymbolicLinkReplacesItsTarget) {
  // Files here are created under the process umask; the save below is run with umask 0 so the mode
  // check means something.
  TempDir dir;
  const std::string real = dir.write("managed/trust.yaml", "old contents\n");
  ::chmod(real.c_str(), 0644);
  std::filesystem::create_directories(dir / "etc");
  // A relative link to a relative link to the file.
  std::filesystem::create_symlink("../managed/hop.yaml", dir / "etc/trust.yaml");
  // This makes a chain of two relative links: etc/trust.yaml leads to ../managed/hop.yaml, which
  // leads to trust.yaml. Each relative target must be resolved against its own link's directory to
  // reach the real file.
  std::filesystem::create_symlink("trust.yaml", dir / "managed/hop.yaml");

  // With umask 0 nothing is masked, so the 0600 checked below is the mode SaveTrustPolicy chose,
  // not one masked down or kept from the old 0644 file. The old mask is restored right after.
  mode_t old_mask = ::umask(0);
  auto saved = SaveTrustPolicy(full_policy(), dir / "etc/trust.yaml");
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "etc/trust.yaml"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "managed/hop.yaml"));
  EXPECT_EQ(PermissionsOf(real), 0600u);
  auto loaded = LoadTrustPolicy(real);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, full_policy());
  auto through = LoadTrustPolicy(dir / "etc/trust.yaml");
  ASSERT_TRUE(through);
  EXPECT_EQ(*through, full_policy());

  // A link whose target does not exist yet: the target is created.
  std::filesystem::create_symlink(dir / "later/trust.yaml", dir / "dangling.yaml");
  // The target's directory, later/, does not exist yet. The save creates it and the file while
  // keeping the link.
  ASSERT_TRUE(SaveTrustPolicy(DefaultTrustPolicy(), dir / "dangling.yaml"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.yaml"));
  EXPECT_EQ(PermissionsOf(dir / "later/trust.yaml"), 0600u);

  // A loop is an error, and nothing is written.
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  // The two links point at each other. Resolution fails in readlink with "too many levels of
  // symbolic links" before anything is written.
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  auto looped = SaveTrustPolicy(DefaultTrustPolicy(), dir / "loop-a");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "failed to write trust policy: readlink " + (dir / "loop-a") +
                                          ": too many levels of symbolic links");
}

// This pins the exact text of the default policy. Empty certificate values are written as "", but
// the empty public_key_path is omitted. Both missing parent directories are created with 0755, and
// the file gets 0600.
TEST(TrustPolicyFileTest, DefaultPolicyIsWrittenInMemberOrder) {
  TempDir dir;
  std::string path = dir / "etc/tess/trust-policy.yaml";
  ASSERT_TRUE(SaveTrustPolicy(DefaultTrustPolicy(), path));
  EXPECT_EQ(testing::read_file(path),
            "version: \"1.0\"\n"
            "verification:\n"
            "  required: true\n"
            "  minimum_signatures: 1\n"
            "  allow_expired_certs: true\n"
            "trust_roots:\n"
            "  tsa_roots:\n"
            "    - name: DigiCert\n"
            "      certificate: \"\"\n"
            "      url: http://timestamp.digicert.com\n"
            "    - name: Sectigo\n"
            "      certificate: \"\"\n"
            "      url: http://timestamp.sectigo.com\n"
            "transparency_log:\n"
            "  required: false\n"
            "  url: https://rekor.sigstore.dev\n");
  EXPECT_EQ(PermissionsOf(path), 0600u);
  EXPECT_EQ(PermissionsOf(dir / "etc/tess"), 0755u);
  EXPECT_EQ(PermissionsOf(dir / "etc"), 0755u);
}

// Each name is searched from the offset of the previous match, so the whole sequence must occur in
// this order. The last entry includes its value to pin the transparency log's key path.
TEST(TrustPolicyFileTest, FullPolicyIsWrittenInMemberOrderAndReadsBack) {
  TempDir dir;
  std::string path = dir / "trust.yaml";
  TrustPolicy policy = full_policy();
  ASSERT_TRUE(SaveTrustPolicy(policy, path));
  std::string text = testing::read_file(path);
  // Members appear in the documented order.
  const char* order[] = {"version:",
                         "verification:",
                         "required:",
                         "minimum_signatures:",
                         "allow_expired_certs:",
                         "trust_roots:",
                         "oidc_identities:",
                         "issuer:",
                         "subject:",
                         "subject_regex:",
                         "fulcio_root_path:",
                         "kms_keys:",
                         "provider:",
                         "key_id:",
                         "region:",
                         "local_keys:",
                         "path:",
                         "gpg_keys:",
                         "user_id:",
                         "key_server:",
                         "cosign_keys:",
                         "method:",
                         "oidc_issuer:",
                         "oidc_subject:",
                         "oidc_subject_regex:",
                         "tsa_roots:",
                         "name:",
                         "certificate:",
                         "url:",
                         "transparency_log:",
                         "public_key_path: /etc/tess/rekor.pub"};
  size_t at = 0;
  for (const char* member : order) {
    size_t found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << " after offset " << at << " in\n" << text;
    // The search advances to the start of the match, not past it.
    at = found;
  }
  auto loaded = LoadTrustPolicy(path);
  ASSERT_TRUE(loaded) << loaded.error().message() << "\n" << text;
  EXPECT_EQ(*loaded, policy) << text;
}

// These texts YAML would otherwise read as null, a boolean, a number, an indicator, a comment, a
// document marker or a block scalar header. Others carry line breaks, control characters, a BOM or
// characters outside the BMP. Each one is placed in several fields, encoded and parsed back, and
// the result must be equal.
TEST(TrustPolicyFileTest, AwkwardTextsReadBackUnchanged) {
  const std::string texts[] = {
      "~",
      "NULL",
      "True",
      "off",
      "0x1F",
      "-1.5e3",
      ".inf",
      "- item",
      "? key",
      "key: value",
      "a #comment",
      "#start",
      "&anchor",
      "*alias",
      "!tag",
      "%directive",
      "@at",
      "`tick",
      "'single'",
      "\"double\"",
      "{flow}",
      "[seq]",
      "trailing ",
      "\tleading tab",
      "cr\rlf\n",
      "\r\rreturns\r",
      "mid\rreturn",
      "ctrl\x01\x1f",
      "del\x7f",
      "nel\u0085",
      "ls\u2028ps\u2029",
      "\ufeffbom",
      "back\\slash",
      "ünï ✓ 𝄞",
      "---",
      "...",
      "|",
      ">",
      "=",
      "multi\n\nline\n",
  };
  for (const std::string& text : texts) {
    TrustPolicy p = DefaultTrustPolicy();
    p.Version = text;
    p.AddLocalKey(text, text, "", text);
    p.TransparencyLog.URL = text;
    auto encoded = EncodeTrustPolicy(p);
    ASSERT_TRUE(encoded) << text << ": " << encoded.error().message();
    auto back = ParseTrustPolicy(*encoded);
    ASSERT_TRUE(back) << text << ": " << back.error().message() << "\n" << *encoded;
    EXPECT_EQ(*back, p) << *encoded;
  }
}

// Empty optional texts are omitted. Each entry's first field is still written as "", as are key_id
// for KMS keys and certificate for time-stamp roots, so every entry appears as a mapping.
TEST(TrustPolicyFileTest, EmptyOptionalTextsAreLeftOutAndRequiredOnesWritten) {
  TrustPolicy p = DefaultTrustPolicy();
  p.TrustRoots.TSARoots.clear();
  p.AddOIDCIdentity("", "", "", "");
  p.AddKMSKey("", "", "", "");
  p.AddLocalKey("", "", "", "");
  p.AddGPGKey("", "", "", "", "", "");
  p.AddCosignKey("", "", "", "", "", "", "");
  p.AddTSARoot("", "", "");
  auto text = EncodeTrustPolicy(p);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "version: \"1.0\"\n"
            "verification:\n"
            "  required: true\n"
            "  minimum_signatures: 1\n"
            "  allow_expired_certs: true\n"
            "trust_roots:\n"
            "  oidc_identities:\n"
            "    - issuer: \"\"\n"
            "  kms_keys:\n"
            "    - provider: \"\"\n"
            "      key_id: \"\"\n"
            "  local_keys:\n"
            "    - path: \"\"\n"
            "  gpg_keys:\n"
            "    - fingerprint: \"\"\n"
            "  cosign_keys:\n"
            "    - method: \"\"\n"
            "  tsa_roots:\n"
            "    - name: \"\"\n"
            "      certificate: \"\"\n"
            "transparency_log:\n"
            "  required: false\n"
            "  url: https://rekor.sigstore.dev\n");

  // With no entries at all, the trust roots are an empty mapping. An empty list is not written,
  // so reading the file back gives the default time-stamp authorities again.
  TrustPolicy bare = DefaultTrustPolicy();
  // With every entry list empty, trust_roots is written as the flow mapping {}.
  bare.TrustRoots.TSARoots.clear();
  auto bare_text = EncodeTrustPolicy(bare);
  ASSERT_TRUE(bare_text);
  EXPECT_NE(bare_text->find("\ntrust_roots: {}\ntransparency_log:\n"), std::string::npos)
      << *bare_text;
  auto back = ParseTrustPolicy(*bare_text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, DefaultTrustPolicy());
}

// Saving over a 0644 file under umask 0 leaves it at 0600. The directory then holds only the
// policy, so no extra file is left beside it.
TEST(TrustPolicyFileTest, SavingReplacesTheFileWithExactMode) {
  TempDir dir;
  std::string path = dir.write("trust.yaml", "old contents\n");
  ::chmod(path.c_str(), 0644);
  mode_t old_mask = ::umask(0);
  auto saved = SaveTrustPolicy(full_policy(), path);
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(PermissionsOf(path), 0600u);
  auto loaded = LoadTrustPolicy(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, full_policy());
  // Nothing but the policy is left in the directory.
  int entries = 0;
  // Counts every entry in the temporary directory; anything left over from the save would make the
  // count exceed one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Three failures. If a parent path is a regular file, directory creation fails with "not a
// directory". If the target is a non-empty directory, the write fails and the directory's contents
// stay. If a text is invalid UTF-8, it is refused at the marshal step, before any file is created.
TEST(TrustPolicyFileTest, SaveFailures) {
  TempDir dir;
  std::string blocker = dir.write("blocker", "a file");
  auto saved = SaveTrustPolicy(DefaultTrustPolicy(), blocker + "/trust.yaml");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "failed to create directory: mkdir " + blocker + ": not a directory");

  std::filesystem::create_directory(dir / "taken");
  dir.write("taken/inside", "x");
  saved = SaveTrustPolicy(DefaultTrustPolicy(), dir / "taken");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("failed to write trust policy: ", 0), 0u)
      << saved.error().message();
  EXPECT_EQ(testing::read_file(dir / "taken/inside"), "x");

  // Text that YAML cannot hold is refused rather than written altered.
  TrustPolicy bad = DefaultTrustPolicy();
  // A lone 0xff byte is never valid UTF-8, so encoding must refuse this path.
  bad.AddLocalKey("/keys/\xff.pub", "", "", "");
  saved = SaveTrustPolicy(bad, dir / "bad.yaml");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "failed to marshal trust policy: yaml: the value of path is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.yaml"));
}

}  // namespace
}  // namespace tessaline::config
