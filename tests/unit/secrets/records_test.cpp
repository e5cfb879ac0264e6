// Reading and writing the envelope and metadata records, whose files anyone with access to the
// store's directories may have written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/envelope.hpp"
#include "secrets/metadata.hpp"

namespace tessaline::secrets {
namespace {

// Members are matched by exact, case-sensitive name, so "Version" and "NAME" are skipped like any
// unknown member, including the nested "extra". When a name repeats, the later value wins: version
// 1 and name "second". A null value leaves the field empty.
TEST(Records, EnvelopeMembersByExactNameNullMeansAbsentLaterDuplicatesWin) {
  auto envelope =
      DecodeEnvelope(R"({"Version":7,"version":1,"name":"first","name":"second","algorithm":null,)"
                     R"("public_key":"pk","nonce":"n","ciphertext":"c","extra":{"deep":[1,2,{}]},)"
                     R"("created_at":"2025-01-31T13:00:00.5+01:00","NAME":"ignored"})");
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(envelope->Version, 1);
  EXPECT_EQ(envelope->Name, "second");
  EXPECT_EQ(envelope->Algorithm, "");
  EXPECT_EQ(envelope->PublicKey, "pk");
  EXPECT_EQ(envelope->Nonce, "n");
  EXPECT_EQ(envelope->Ciphertext, "c");
  // The offset is applied: 13:00:00.5+01:00 is 12:00:00.5Z, which is 1738324800 seconds, and the
  // fraction ".5" becomes 500000000 nanoseconds.
  EXPECT_EQ(envelope->CreatedAt, (util::Timestamp{1738324800, 500000000}));
}

TEST(Records, WrongTypesAndMalformedTextAreErrors) {
  struct Case {
    std::string text;
    std::string error;  // the message, or its beginning when it ends in "..."
  };
  // 1.0 is refused even though its value is whole, and 9223372036854775808 is one past the int64
  // maximum. "{} {}" fails at byte 3, where the second object starts after "{}" and the space. The
  // 200000-deep lists inside an unknown member must still decode; left unclosed they must fail.
  const std::vector<Case> envelopes = {
      {R"({"version":1.0})", "version: not an integer in the range of int64"},
      {R"({"version":9223372036854775808})", "version: not an integer in the range of int64"},
      {R"({"version":true})", "version: expected an integer, got a boolean"},
      {R"({"name":5})", "name: expected a string, got a number"},
      {R"({"nonce":["a"]})", "nonce: expected a string, got a list"},
      {R"({"created_at":5})", "created_at: expected an RFC 3339 time, got a number"},
      {R"({"created_at":"yesterday"})", "created_at: parsing time ..."},
      {R"("text")", "expected a JSON object, got a string"},
      {"", "invalid JSON at byte 0: ..."},
      {"{} {}", "invalid JSON at byte 3: ..."},
      {"{\"name\":\"a\x01\"}", "invalid JSON at byte ..."},
      {"{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}", ""},
      {"{\"x\":" + std::string(200000, '['), "invalid JSON at byte ..."},
  };
  for (const Case& c : envelopes) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto envelope = DecodeEnvelope(c.text);
    // An empty expected error means this text has to decode.
    if (c.error.empty()) {
      EXPECT_TRUE(envelope) << envelope.error().message();
      continue;
    }
    ASSERT_FALSE(envelope);
    // The three dots are cut off and the rest is checked as a prefix. For example, "invalid JSON
    // at byte 0: ..." requires the message to start with "invalid JSON at byte 0: ".
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(envelope.error().message().starts_with(c.error.substr(0, c.error.size() - 3)))
          << envelope.error().message();
    } else {
      EXPECT_EQ(envelope.error().message(), c.error);
    }
  }

  // The metadata decoder reports wrong types the same way, with the member name in front, so a
  // quoted size is an error.
  auto metadata = DecodeMetadata(R"({"id":"x","size":"12"})");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().message(), "size: expected an integer, got a string");
}

TEST(Records, NamesSurviveTheRoundTrip) {
  // The list covers quotes, a backslash, control characters, an escape sequence, markup
  // characters, multi-byte UTF-8, an embedded NUL (kept by the length-10 constructor) and U+2028.
  const std::vector<std::string> names = {
      "plain",     "with \"quotes\" and \\ backslash", "tab\tline\nfeed\x1b[31m", "<html> & more",
      "ünïcødé ✓", std::string("nul\0inside", 10),     "\u2028separator",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EncryptedEnvelope envelope{.Version = 1,
                               .Name = name,
                               .Algorithm = std::string(k_envelope_algorithm),
                               .PublicKey = "ab",
                               .Nonce = "cd",
                               .Ciphertext = "ef",
                               .CreatedAt = util::Timestamp{1738324800, 1}};
    const std::string encoded = EncodeEnvelope(envelope);
    // The encoding stays on one line, so the newline in a name must come out escaped.
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    auto decoded = DecodeEnvelope(encoded);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->Name, name);
    EXPECT_EQ(decoded->CreatedAt, envelope.CreatedAt);
    // Encoding a decoded envelope must give back the same bytes.
    EXPECT_EQ(EncodeEnvelope(*decoded), encoded);

    // CreatedAt is left unset, so the default timestamp must survive the round trip unchanged.
    SecretMetadata metadata{.ID = "sha256:x", .Name = name, .CiphertextID = "sha256:x", .Size = 3};
    auto read = DecodeMetadata(EncodeMetadata(metadata));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->Name, name);
    EXPECT_EQ(read->CreatedAt, util::Timestamp{});
    EXPECT_EQ(read->Size, 3);
  }
}

}  // namespace
}  // namespace tessaline::secrets
