/*
 * Checks how ParseGPGStatus turns gpg status-fd text into a GPGVerifyResult, and how ToJSONObject
 * encodes that result. A table of status texts, built from the good_sig and valid_sig helpers, is
 * checked for validity, error message, key id, fingerprint, signing time and trust level. Two
 * further tests cover user ids that contain status words and the order of the JSON members.
 */
#include "verify/gpg_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::verify {
namespace {

// k_key is the last sixteen characters of k_fpr, so the GOODSIG key id and the VALIDSIG
// fingerprint built from them describe one key.
constexpr const char* k_fpr = "ED26A3FD56E27F445385CF81FF34C8C56AD28126";
constexpr const char* k_key = "FF34C8C56AD28126";

std::string good_sig() { return std::string("[GNUPG:] GOODSIG ") + k_key + " Test Signer <t@x>"; }
// day is the second VALIDSIG field, and the cases read it back as midnight UTC; a day that is no
// calendar date, such as 2026-02-30, leaves SignedAt at the zero instant.
std::string valid_sig(const std::string& day = "2026-12-15") {
  return std::string("[GNUPG:] VALIDSIG ") + k_fpr + " " + day + " 1797361347 0 4 0 22 8 00 " +
         k_fpr;
}

struct StatusCase {
  const char* name;
  std::string status;
  bool valid;
  std::string error;  // empty: none
  std::string key_id;
  std::string fingerprint;
  std::string signed_at;  // RFC 3339; "" for the zero instant
  std::string trust;
};

class ParseGPGStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ParseGPGStatusTest, ReadsStatusLines) {
  const StatusCase& c = GetParam();
  GPGVerifyResult result = ParseGPGStatus(c.status);
  EXPECT_EQ(result.Valid, c.valid);
  // An absent Error compares as the empty string, so a case whose error is "" asserts that no
  // error was set at all.
  EXPECT_EQ(result.Error ? result.Error->message() : "", c.error);
  EXPECT_EQ(result.KeyID, c.key_id);
  EXPECT_EQ(result.Fingerprint, c.fingerprint);
  // A zero SignedAt maps to "" before formatting, so cases without a VALIDSIG line, or with an
  // unreadable day, expect an empty signed_at.
  EXPECT_EQ(result.SignedAt.is_zero() ? "" : util::FormatRFC3339(result.SignedAt), c.signed_at);
  EXPECT_EQ(result.TrustLevel, c.trust);
}

// The lambda at the end turns each case's name into the test name, so names must stay unique and
// use only characters gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGPGStatusTest,
    ::testing::Values(
        StatusCase{"GoodSignature",
                   "[GNUPG:] NEWSIG\n" + good_sig() + "\n" + valid_sig() +
                       "\n[GNUPG:] TRUST_ULTIMATE 0 pgp\n",
                   true, "", k_key, k_fpr, "2026-12-15T00:00:00Z", "ultimate"},
        // Later lines override earlier ones: a bad signature after a good one is bad.
        StatusCase{"GoodThenBad",
                   good_sig() + "\n" + valid_sig() + "\n[GNUPG:] BADSIG " + k_key + " Test\n",
                   false, "bad signature - content was modified", k_key, k_fpr,
                   "2026-12-15T00:00:00Z", ""},
        // A reported bad signature is never undone by a good one that follows.
        StatusCase{"BadThenGood", "[GNUPG:] BADSIG " + std::string(k_key) + " X\n" + good_sig(),
                   false, "bad signature - content was modified", k_key, "", "", ""},
        StatusCase{"NoPublicKey",
                   "[GNUPG:] ERRSIG 0123456789ABCDEF 22 8 00 1797361347 9 -\n"
                   "[GNUPG:] NO_PUBKEY 0123456789ABCDEF\n",
                   false, "public key 0123456789ABCDEF not found", "0123456789ABCDEF", "", "", ""},
        // A good signature overrides a missing key reported before it (gpg's exit status
        // still fails a file with both).
        StatusCase{"MissingKeyThenGood", "[GNUPG:] NO_PUBKEY 0123456789ABCDEF\n" + good_sig(), true,
                   "", k_key, "", "", ""},
        StatusCase{"ImpossibleDateLeavesSignedAtZero", good_sig() + "\n" + valid_sig("2026-02-30"),
                   true, "", k_key, k_fpr, "", ""},
        StatusCase{"TrustWordLowerCased", good_sig() + "\n[GNUPG:] TRUST_UNDEFINED 0 pgp", true, "",
                   k_key, "", "", "undefined"},
        StatusCase{"NothingRecognised", "gpg: no valid OpenPGP data found.\n", false, "", "", "",
                   "", ""},
        StatusCase{"LowerCaseKeyIdIsNoStatus", "[GNUPG:] GOODSIG ff34c8c56ad28126 x", false, "", "",
                   "", "", ""}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// The signer chooses its user id, and gpg repeats it inside the GOODSIG line (and in its messages
// for people): status words spelled out in it must not count.
TEST(ParseGPGStatus, StatusWordsInsideAUserIdSetNothing) {
  // other_fpr has forty characters, the length of a real fingerprint, so its shape gives no reason
  // to reject it; only where it appears does.
  const std::string other_fpr(40, 'A');
  std::string status = std::string("[GNUPG:] GOODSIG ") + k_key + " Mallory [GNUPG:] VALIDSIG " +
                       other_fpr + " 2020-01-01 1 [GNUPG:] TRUST_ULTIMATE\n" + valid_sig() +
                       "\ngpg: Good signature from \"x [GNUPG:] VALIDSIG " + other_fpr +
                       " 2020-01-01 1\"\n";
  GPGVerifyResult result = ParseGPGStatus(status);
  // The expectations show that status words repeated inside the GOODSIG user id, or inside the
  // human-readable gpg: line, are not read. Fingerprint comes from the real VALIDSIG line,
  // TrustLevel stays empty, and UserID keeps the whole rest of the GOODSIG line.
  EXPECT_TRUE(result.Valid);
  EXPECT_EQ(result.Fingerprint, k_fpr);
  EXPECT_EQ(result.TrustLevel, "");
  EXPECT_EQ(result.UserID,
            "Mallory [GNUPG:] VALIDSIG " + other_fpr + " 2020-01-01 1 [GNUPG:] TRUST_ULTIMATE");
}

TEST(GPGVerifyResultJSON, MembersInOrderAndErrorOmittedWhenAbsent) {
  GPGVerifyResult result = ParseGPGStatus(good_sig() + "\n" + valid_sig());
  result.IsTrusted = true;
  // The expected string fixes the member order: valid, keyid, fingerprint, user_id, trust_level,
  // signed_at and then is_trusted. It has no error member while Error is empty.
  EXPECT_EQ(
      ToJSONObject(result).dump(),
      std::string(R"({"valid":true,"keyid":")") + k_key + R"(","fingerprint":")" + k_fpr +
          R"(","user_id":"Test Signer <t@x>","trust_level":"","signed_at":"2026-12-15T00:00:00Z","is_trusted":true})");
  // Once Error holds a value, an error member carrying its message is added.
  result.Error = util::Error("boom");
  EXPECT_EQ(ToJSONObject(result)["error"], "boom");
}

}  // namespace
}  // namespace tessaline::verify
