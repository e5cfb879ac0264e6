// meta.json: the exact text written, and what reading accepts and refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/time.hpp"
#include "vorivev/zarududo_meta.hpp"

namespace tessaline::vorivev {
namespace {

// Parses an RFC 3339 text into a Timestamp so expected values can be written as literals; every
// call in this file passes a well-formed text.
util::Timestamp at(const char* text) { return *util::ParseRFC3339Timestamp(text); }

// Pins the exact encoder text: two-space indent, members in the fixed order name, backend,
// base_ref, persistent, owner, created_at, and no trailing newline. Empty base_ref and owner are
// left out, but persistent is written even when false.
TEST(ZarudUdoMeta, EncodesInOrderAndLeavesOutEmptyOptionalMembers) {
  ZarudUdoMeta bare{
      .Name = "data", .Backend = "directory", .CreatedAt = at("2024-05-01T12:00:03.25Z")};
  // The .25 fraction is written as given, not padded to a fixed width.
  EXPECT_EQ(EncodeZarudUdoMeta(bare),
            "{\n"
            "  \"name\": \"data\",\n"
            "  \"backend\": \"directory\",\n"
            "  \"persistent\": false,\n"
            "  \"created_at\": \"2024-05-01T12:00:03.25Z\"\n"
            "}");

  ZarudUdoMeta full{.Name = "data",
                    .Backend = "directory",
                    .BaseRef = "/srv/seed <1>",
                    .Persistent = true,
                    .Owner = "team-a",
                    .CreatedAt = at("2024-05-01T12:00:03Z")};
  EXPECT_EQ(EncodeZarudUdoMeta(full),
            "{\n"
            "  \"name\": \"data\",\n"
            "  \"backend\": \"directory\",\n"
            "  \"base_ref\": \"/srv/seed \\u003c1\\u003e\",\n"
            "  \"persistent\": true,\n"
            "  \"owner\": \"team-a\",\n"
            "  \"created_at\": \"2024-05-01T12:00:03Z\"\n"
            "}");
  // Decoding the encoded text must give back an equal value, so the escapes and the whole-second
  // timestamp both survive the round trip.
  auto back = DecodeZarudUdoMeta(EncodeZarudUdoMeta(full));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
}

// Null members count as absent, unknown members are skipped whatever their value (even nested
// arrays and objects), and a +02:00 offset is normalised, so 14:00+02:00 equals 12:00Z.
TEST(ZarudUdoMeta, DecodingIgnoresUnknownAndNullMembers) {
  auto meta = DecodeZarudUdoMeta(
      R"({"name":"v","backend":"directory","persistent":null,"owner":null,"extra":[1,{}],)"
      R"("created_at":"2024-05-01T14:00:00+02:00"})");
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->Name, "v");
  EXPECT_FALSE(meta->Persistent);
  EXPECT_EQ(meta->Owner, "");
  EXPECT_EQ(meta->CreatedAt, at("2024-05-01T12:00:00Z"));

  // With only a name present, every other member keeps its default; a missing created_at gives the
  // zero timestamp.
  auto sparse = DecodeZarudUdoMeta(R"({"name":"v"})");
  ASSERT_TRUE(sparse) << sparse.error().message();
  EXPECT_TRUE(sparse->CreatedAt.is_zero());
}

// Only the start of each message is pinned, so trailing detail may vary. Empty and truncated texts
// fail to parse, non-object tops are refused, wrong types name the field, and an unparsable time
// reports the time parse failure.
TEST(ZarudUdoMeta, DecodingRefusesWhatIsNotAMeta) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"", "parse error"},
      {"{\"name\": \"v\"", "parse error"},
      {"[]", "json: cannot unmarshal array into a zarududo meta object"},
      {"null", "json: cannot unmarshal null into a zarududo meta object"},
      {R"({"name": 7})", "json: cannot unmarshal number into field name of type string"},
      {R"({"persistent": "yes"})",
       "json: cannot unmarshal string into field persistent of type bool"},
      {R"({"created_at": 0})", "json: cannot unmarshal number into field created_at"},
      {R"({"created_at": "yesterday"})", "parsing time \"yesterday\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto meta = DecodeZarudUdoMeta(c.text);
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().message().starts_with(c.error_start)) << meta.error().message();
  }
}

}  // namespace
}  // namespace tessaline::vorivev
