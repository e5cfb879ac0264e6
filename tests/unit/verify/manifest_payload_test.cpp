// The signed payload of a decoded manifest: worked out in the decoding pass for a signed manifest,
// and always the bytes the canonical writer gives for RawJSON as it stands.
#include "verify/manifest_payload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "verify/canonical_json.hpp"

namespace tessaline::verify {
namespace {

constexpr const char* k_signature =
    R"({"keyid":"k","algorithm":"ed25519","sig":"c2ln","timestamp":"2024-05-01T12:00:00Z"})";

// Decoded as the manifest parser does it: the bytes kept as RawJSON.
util::Result<shared::TessalineManifest> parse(const std::string& raw) {
  shared::TessalineManifest m;
  TRY(m.UnmarshalJSON(raw));
  m.RawJSON = raw;
  return m;
}

std::string tree_payload(std::string_view raw) {
  auto payload = canonical_payload_with_tree(raw, "signatures");
  return payload ? *payload : "ERROR: " + payload.error().message();
}

std::string payload_of(const shared::TessalineManifest& m) {
  auto payload = manifestCanonicalBytes(m);
  return payload ? payload->str() : "ERROR: " + payload.error().message();
}

TEST(ManifestPayload, SignedManifestsGetItFromTheDecodingPass) {
  const std::string sig = k_signature;
  const std::string cases[] = {
      R"({"id":"x","version":"1","files":{"/b":{"type":"file","mode":420,"hash":"h"},"/a":{}},
          "blobs":{"sha256:aa":{"size":1}},"signatures":[)" +
          sig + "]}",
      R"({"z_future":[1.50,{"signatures":"nested stays"}],"id":"x",
          "signatures":[)" +
          sig + R"(],"files":[{"path":"/a","mode":"0755"}],"signatures":[]})",
      R"({"id":"k\u00e9y \ud83d\ude00 \ud83d","runtime":{"env":{"B":"1","A":"2","B":"3"}},
          "metadata":{"labels":{"\uffff":"1","\ud83d\ude00":"2"}},"signatures":[)" +
          sig + "]}",
      "  {\n  \"signatures\": [" + sig + "],\n  \"id\": \"first\"\n}\n",
  };
  for (const std::string& raw : cases) {
    auto m = parse(raw);
    ASSERT_TRUE(m) << m.error().message() << "\n" << raw;
    EXPECT_NE(m->m_signed_payload.find(m->RawJSON), nullptr) << raw;
    EXPECT_EQ(payload_of(*m), tree_payload(raw)) << raw;
    EXPECT_EQ(payload_of(*m), *canonicalManifestPayload(raw, "signatures")) << raw;
  }
}

TEST(ManifestPayload, FollowsRawJSONAsItStands) {
  const std::string raw = R"({"id":"x","b":1,"signatures":[)" + std::string(k_signature) + "]}";
  auto m = parse(raw);
  ASSERT_TRUE(m) << m.error().message();
  const std::string decoded_payload = payload_of(*m);
  EXPECT_EQ(decoded_payload, tree_payload(raw));

  // A copy shares the payload; changing its bytes, even in place and at the same length, makes
  // it work its payload out from the new bytes.
  shared::TessalineManifest copy = *m;
  EXPECT_EQ(payload_of(copy), decoded_payload);
  copy.RawJSON[copy.RawJSON.find("\"b\":1") + 4] = '2';
  EXPECT_EQ(copy.RawJSON.size(), raw.size());
  EXPECT_EQ(payload_of(copy), tree_payload(copy.RawJSON));
  EXPECT_NE(payload_of(copy), decoded_payload);
  copy.RawJSON = R"({"id":"other"})";
  EXPECT_EQ(payload_of(copy), R"({"id":"other"})");
  EXPECT_EQ(payload_of(*m), decoded_payload);

  // Decoding other bytes without setting RawJSON leaves the payload to RawJSON.
  shared::TessalineManifest reread = *m;
  ASSERT_TRUE(reread.UnmarshalJSON(R"({"id":"y","signatures":[]})"));
  EXPECT_EQ(payload_of(reread), decoded_payload);
}

TEST(ManifestPayload, UnsignedAndInMemoryManifests) {
  const std::string raw = R"({"id":"x","files":{"/a":{"type":"file"}},"unknown":[1.50]})";
  auto m = parse(raw);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(payload_of(*m), tree_payload(raw));
  // Without raw bytes the encoded record is canonicalized; members it does not know are gone.
  m->RawJSON.clear();
  const std::string encoded = payload_of(*m);
  EXPECT_EQ(encoded.find("unknown"), std::string::npos);
  EXPECT_NE(encoded.find(R"("id":"x")"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::verify
