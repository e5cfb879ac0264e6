/*
 * Tests GPGVerifier in two ways: against a real gpg with two keyrings made once per program, and
 * against a bash script written as the gpg binary for behaviour the real tool cannot be driven to.
 * Each fixture builds a verifier from m_config on every call, runs VerifyDetached on content and a
 * detached signature, then checks that the temporary directory is empty. The cases cover good,
 * tampered and unknown-key signatures, tool failures, trusted key matching, manifest signatures,
 * the exact command line, owner-only temporary files, deadlines and temporary file errors.
 */
#include "verify/gpg_verifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/gpg_keyring.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace tessaline::verify {
namespace {

namespace fs = std::filesystem;

// Key generation and gpg-agent start-up are made once per test program.
testing::GPGKeyring& signer() {
  static testing::GPGKeyring keyring;
  return keyring;
}
testing::GPGKeyring& stranger() {
  // This key is absent from the signer's home directory, which is how SignerNotInTheKeyring
  // reaches the public-key-not-found result.
  static testing::GPGKeyring keyring("Somebody Else <else@tessaline.test>");
  return keyring;
}

std::string lower(std::string text) {
  // Casting to unsigned char before std::tolower keeps bytes above 0x7F from being passed as
  // negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Folds a result into one string, so a single EXPECT_EQ covers both validity and message. An
// invalid result with no Error gets its own marker rather than an empty string.
std::string error_of(const GPGVerifyResult& result) {
  if (result.Valid) return "VALID";
  return result.Error ? result.Error->message() : "INVALID WITHOUT ERROR";
}

class GPGVerifierTest : public ::testing::Test {
 protected:
  GPGVerifierTest() {
    fs::create_directories(m_dir.path() / "tmp");
    // HomeDir is the signer's keyring, so only signer() signatures have a known public key.
    // TempDir is a fresh subdirectory, so any leftover file can be detected.
    m_config.HomeDir = signer().home();
    m_config.TempDir = m_dir / "tmp";
  }

  GPGVerifyResult verify(std::string_view content, std::string_view signature,
                         const EnforcementContext& context = EnforcementContext::background()) {
    // A new verifier is built on every call, so it uses whatever m_config holds at that moment;
    // TrustedKeyList relies on this when it changes the settings between cases.
    auto verifier = NewGPGVerifier(m_config);
    EXPECT_TRUE(verifier) << verifier.error().message();
    // Returning an empty result lets the caller's expectations fail instead of the test
    // dereferencing a missing value.
    if (!verifier) return {};
    auto result = verifier->VerifyDetached(context, content, signature);
    EXPECT_TRUE(result) << result.error().message();
    // Runs after every verification, whether it passed or failed, so each path that writes the
    // content and signature files must also remove them.
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp")) << "temporary files left behind";
    return result ? *result : GPGVerifyResult{};
  }

  testing::TempDir m_dir;
  GPGVerifierConfig m_config;
  const std::string m_content = "{\"id\":\"myorg/app\",\"version\":\"1.0\"}";
};

TEST_F(GPGVerifierTest, GoodSignatureFromTheKeyring) {
  GPGVerifyResult result = verify(m_content, signer().sign(m_content));
  EXPECT_EQ(error_of(result), "VALID");
  EXPECT_TRUE(result.IsTrusted) << "an empty trusted list trusts the keyring";
  EXPECT_EQ(result.KeyID, signer().key_id());
  EXPECT_EQ(result.Fingerprint, signer().fingerprint());
  EXPECT_EQ(result.UserID, signer().user_id());
  EXPECT_EQ(result.TrustLevel, "ultimate");
  // The signing day, at midnight UTC.
  const std::string today = util::FormatRFC3339(util::Timestamp::now()).substr(0, 10);
  EXPECT_EQ(util::FormatRFC3339(result.SignedAt), today + "T00:00:00Z");
}

TEST_F(GPGVerifierTest, TamperedContentIsABadSignature) {
  std::string signature = signer().sign(m_content);
  // A single trailing space changes the signed bytes, so the result is a bad signature and
  // IsTrusted stays false.
  GPGVerifyResult result = verify(m_content + " ", signature);
  EXPECT_EQ(error_of(result), "bad signature - content was modified");
  EXPECT_FALSE(result.IsTrusted);
}

TEST_F(GPGVerifierTest, SignerNotInTheKeyring) {
  GPGVerifyResult result = verify(m_content, stranger().sign(m_content));
  EXPECT_EQ(error_of(result), "public key " + stranger().key_id() + " not found");
  EXPECT_EQ(result.KeyID, stranger().key_id());
}

TEST_F(GPGVerifierTest, NotASignatureIsAToolFailure) {
  GPGVerifyResult result = verify(m_content, "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n");
  // With no error from the status lines, the message falls back to gpg's exit status.
  EXPECT_EQ(error_of(result), "GPG verification failed: exit status 2");
}

TEST_F(GPGVerifierTest, TrustedKeyList) {
  const std::string fpr = signer().fingerprint();
  struct Case {
    const char* name;
    std::vector<std::string> trusted;
    bool require_trusted;
    bool expected;
  };
  // The table traces the matching rules on the 40-digit fingerprint. Its last 16 digits
  // (substr(24)) match, even in lower case, and so do its last 8 digits (substr(32)) and the whole
  // fingerprint. Its first 16 digits do not match. An empty entry matches nothing, and an empty
  // list rejects the signer only when RequireTrustedKeys is set.
  const std::vector<Case> cases = {
      {"LastSixteenDigitsInLowerCase", {lower(fpr.substr(24))}, false, true},
      {"FullFingerprintInLowerCase", {"0000", lower(fpr)}, false, true},
      {"KeyId", {signer().key_id()}, false, true},
      {"ShortKeyIdSuffix", {fpr.substr(32)}, false, true},
      {"OtherKey", {stranger().fingerprint()}, false, false},
      {"FingerprintPrefixIsNoMatch", {fpr.substr(0, 16)}, false, false},
      {"EmptyEntryMatchesNothing", {""}, false, false},
      {"RequiredButEmpty", {}, true, false},
      {"RequiredAndListed", {fpr}, true, true},
  };
  // One signature serves every case; only the trust settings change between verifications.
  const std::string signature = signer().sign(m_content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_config.TrustedKeyIDs = c.trusted;
    m_config.RequireTrustedKeys = c.require_trusted;
    GPGVerifyResult result = verify(m_content, signature);
    EXPECT_EQ(result.Valid, c.expected);
    EXPECT_EQ(result.IsTrusted, c.expected);
    if (!c.expected) {
      // A trust list that rejects the signer makes the result invalid with this message, although
      // the signature itself is good.
      EXPECT_EQ(error_of(result), "signer " + signer().key_id() + " is not in trusted key list");
    }
  }
}

TEST_F(GPGVerifierTest, TrustedKeyAccessors) {
  auto verifier = NewGPGVerifier(m_config);
  ASSERT_TRUE(verifier);
  // The fixture's m_config sets no trusted keys, so the list starts empty.
  EXPECT_TRUE(verifier->GetTrustedKeys().empty());
  // AddTrustedKey appends in call order, as the next check shows. SetTrustedKeys below replaces
  // the whole list, after which the signer's key id is trusted.
  verifier->AddTrustedKey("AAAA");
  verifier->AddTrustedKey("BBBB");
  EXPECT_EQ(verifier->GetTrustedKeys(), (std::vector<std::string>{"AAAA", "BBBB"}));
  EXPECT_FALSE(verifier->is_trusted(signer().key_id(), signer().fingerprint()));
  verifier->SetTrustedKeys({signer().key_id()});
  EXPECT_TRUE(verifier->is_trusted(signer().key_id(), signer().fingerprint()));
}

TEST_F(GPGVerifierTest, ManifestSignatureCoversTheUncanonicalisedEncoding) {
  shared::TessalineManifest manifest;
  manifest.ID = "myorg/app";
  manifest.Version = "2.0";
  // Env is given out of order and contains <&>, and RawJSON holds unrelated bytes. The signature
  // is made over marshal_json(), so it verifies only if the verifier checks against that same
  // uncanonicalised encoding rather than against RawJSON.
  manifest.Runtime.Env = {{"Z", "1"}, {"A", "<&>"}};
  manifest.RawJSON = "{\"id\": \"not what was signed\"}";
  std::string content = manifest.marshal_json();
  shared::ManifestSignature signature;
  signature.Algorithm = "pgp-eddsa";
  signature.Sig = signer().sign(content);
  // The record itself is not part of what it signs.
  manifest.Signatures = {signature, signature};

  auto verifier = NewGPGVerifier(m_config);
  ASSERT_TRUE(verifier);
  auto result = verifier->verifyGPGSignature(EnforcementContext::background(), manifest, signature);
  ASSERT_TRUE(result);
  EXPECT_EQ(error_of(*result), "VALID");
}

TEST(NewGPGVerifier, MissingExecutable) {
  GPGVerifierConfig config;
  config.GPGBinary = "/nonexistent/gpg";
  // The error names the configured path, so the executable is looked up when the verifier is
  // created, not when it is first used.
  auto verifier = NewGPGVerifier(config);
  ASSERT_FALSE(verifier);
  EXPECT_EQ(verifier.error().message(),
            "gpg binary not found: exec: \"/nonexistent/gpg\": no such file or directory");
}

// A stand-in gpg for what the real one cannot be made to do: it records its arguments, checks
// that the files it is handed are owner-only, keeps copies of them and prints the given status.
class GPGStandInTest : public ::testing::Test {
 protected:
  GPGStandInTest() {
    fs::create_directories(m_dir.path() / "tmp");
    m_config.TempDir = m_dir / "tmp";
  }

  // Writes a bash script as GPGBinary. It saves its arguments one per line in seen.args and treats
  // the last two arguments as the signature and content files. It exits 9 unless both files have
  // mode 600, then copies them to seen.sig and seen.content, prints status and exits with
  // exit_code.
  void stand_in(const std::string& status, int exit_code = 0) {
    const std::string seen = m_dir / "seen";
    m_config.GPGBinary =
        m_dir.write("gpg",
                    "#!/bin/bash\n"
                    "printf '%s\\n' \"$@\" > '" +
                        seen +
                        ".args'\n"
                        "sig=${@: -2:1}; content=${@: -1}\n"
                        "for f in \"$sig\" \"$content\"; do\n"
                        "  [ \"$(stat -c %a \"$f\")\" = 600 ] || { echo \"mode $f\"; exit 9; }\n"
                        "done\n"
                        "cp \"$sig\" '" +
                        seen + ".sig'; cp \"$content\" '" + seen +
                        ".content'\n"
                        "cat <<'STATUS'\n" +
                        status +
                        "\nSTATUS\n"
                        "exit " +
                        std::to_string(exit_code) + "\n");
    // Without execute permission the verifier could not run the script.
    fs::permissions(m_config.GPGBinary, fs::perms::owner_all);
  }

  // printf ends each argument with a newline, so splitting on newlines yields every argument and
  // adds no empty entry after the last one.
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::string text = testing::read_file(m_dir / "seen.args");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  GPGVerifyResult verify(const EnforcementContext& context = EnforcementContext::background()) {
    auto verifier = NewGPGVerifier(m_config);
    EXPECT_TRUE(verifier) << verifier.error().message();
    if (!verifier) return {};
    auto result = verifier->VerifyDetached(context, "the content", "the signature");
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp")) << "temporary files left behind";
    return result ? *result : GPGVerifyResult{};
  }

  testing::TempDir m_dir;
  GPGVerifierConfig m_config;
};

TEST_F(GPGStandInTest, CommandLineAndFiles) {
  stand_in("[GNUPG:] GOODSIG 00000000000000AA Someone");
  m_config.HomeDir = "/keys/home";
  m_config.KeyServer = "hkps://keys.example";
  m_config.AutoFetchKeys = true;
  EXPECT_EQ(error_of(verify()), "VALID");
  std::vector<std::string> got = args();
  // Twelve arguments: two pairs for the key server, two for the home directory, --batch,
  // --status-fd and 1, --verify, and then the two file paths.
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 10),
            (std::vector<std::string>{"--keyserver", "hkps://keys.example", "--keyserver-options",
                                      "auto-key-retrieve", "--homedir", "/keys/home", "--batch",
                                      "--status-fd", "1", "--verify"}));
  const std::string tmp = m_dir / "tmp";
  // The prefixes checked are "/gpgsig-" (8 characters) and "/gpgcontent-" (12 characters) after
  // TempDir; only the signature file ends in .asc.
  EXPECT_EQ(got[10].substr(0, tmp.size() + 8), tmp + "/gpgsig-");
  EXPECT_EQ(got[10].substr(got[10].size() - 4), ".asc");
  EXPECT_EQ(got[11].substr(0, tmp.size() + 12), tmp + "/gpgcontent-");
  EXPECT_EQ(testing::read_file(m_dir / "seen.sig"), "the signature");
  EXPECT_EQ(testing::read_file(m_dir / "seen.content"), "the content");

  // Key fetching needs both the switch and a server; no home directory means no --homedir.
  m_config.HomeDir.clear();
  m_config.KeyServer.clear();
  EXPECT_EQ(error_of(verify()), "VALID");
  got = args();
  // AutoFetchKeys is still true, but with no key server both key server pairs are dropped, and
  // with no HomeDir so is --homedir. That leaves six arguments: --batch, --status-fd, 1, --verify
  // and the two files.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "--batch");
}

TEST_F(GPGStandInTest, BadSignatureAfterAGoodOne) {
  stand_in("[GNUPG:] GOODSIG 00000000000000AA Someone\n[GNUPG:] BADSIG 00000000000000AA Someone");
  // The later BADSIG wins, even though the script exits 0.
  EXPECT_EQ(error_of(verify()), "bad signature - content was modified");
}

TEST_F(GPGStandInTest, FailedToolWithoutStatusErrorNamesTheFailure) {
  stand_in("[GNUPG:] GOODSIG 00000000000000AA Someone", 2);
  // A non-zero exit outweighs a GOODSIG line: the result is invalid and names the exit status.
  EXPECT_EQ(error_of(verify()), "GPG verification failed: exit status 2");
  // A status error is kept.
  stand_in("[GNUPG:] NO_PUBKEY 00000000000000AA", 2);
  EXPECT_EQ(error_of(verify()), "public key 00000000000000AA not found");
}

TEST_F(GPGStandInTest, DeadlineStopsTheTool) {
  // The 200 ms deadline runs out long before the 30 s sleep ends, so only the deadline can end the
  // call, and the error names it rather than an exit status.
  m_config.GPGBinary = m_dir.write("slow-gpg", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(m_config.GPGBinary, fs::perms::owner_all);
  EXPECT_EQ(error_of(verify(EnforcementContext::with_timeout(std::chrono::milliseconds(200)))),
            "GPG verification failed: context deadline exceeded");
}

TEST_F(GPGStandInTest, TemporaryFileFailures) {
  stand_in("");
  // With a TempDir that does not exist, NewGPGVerifier still succeeds. VerifyDetached itself then
  // fails, rather than returning an invalid result, with an error that starts with the mkstemp
  // message.
  m_config.TempDir = m_dir / "missing";
  auto verifier = NewGPGVerifier(m_config);
  ASSERT_TRUE(verifier);
  auto result = verifier->VerifyDetached(EnforcementContext::background(), "c", "s");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().substr(0, 35), "failed to create temp file: mkstemp");
}

}  // namespace
}  // namespace tessaline::verify
