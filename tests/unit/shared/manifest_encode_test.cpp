/*
 * Checks how TessalineManifest::marshal_json writes a manifest. Members appear in a fixed order.
 * Empty members are dropped, while records held by value are written with the members they always
 * carry. Files are keyed by path in byte order, times are written in UTC without trailing zero
 * fraction digits, and markup characters and invalid bytes are escaped. Most cases decode text
 * with decode_ok first, so they also depend on the decoder keeping every key it reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest_test_util.hpp"
#include "shared/manifest.hpp"
#include "util/fs.hpp"

namespace tessaline::shared {
namespace {

using testing::compact;
using testing::decode_ok;

// Reads a file from the testdata directory under the source tree. A failed read records a test
// failure but still returns an empty string, so the calling test carries on and fails on its own
// comparisons.
std::string fixture(const std::string& name) {
  auto data =
      util::ReadFile(std::string(TESSALINE_SOURCE_DIR) + "/tests/unit/shared/testdata/" + name);
  if (!data) ADD_FAILURE() << data.error().message();
  return data ? *data : std::string();
}

// The fixture names every member of every record, in the order they are written, with non-empty
// values; writing what was read must give the same text, so every key is read, kept and written
// under its own name in its place.
TEST(ManifestEncode, EveryMemberRoundTripsInOrder) {
  std::string json = fixture("full_manifest.json");
  TessalineManifest m = decode_ok(json);
  // compact removes only white space outside strings, so this equality needs the fixture to be
  // written already in the writer's member order and value spelling.
  EXPECT_EQ(m.marshal_json(), compact(json));
  // Decoding the written text again must give an equal record, so a second round trip loses
  // nothing either.
  EXPECT_EQ(decode_ok(m.marshal_json()), m);
}

TEST(ManifestEncode, EmptyMembersAreLeftOutButRecordsHeldByValueAreWritten) {
  // Only five members are given. The expected text still has created as the zero time, empty
  // source_image and cdn_url strings, and statistics with every count zero, while members such as
  // a file's hash do not appear.
  TessalineManifest m = decode_ok(R"({"id":"a","version":"1","format_version":"2.0",
      "runtime":{"cmd":["sh"]},"files":{"/bin/sh":{"type":"file"}}})");
  EXPECT_EQ(m.marshal_json(),
            R"({"id":"a","version":"1","format_version":"2.0","created":"0001-01-01T00:00:00Z",)"
            R"("source_image":"","metadata":{},"runtime":{"cmd":["sh"]},)"
            R"("files":{"/bin/sh":{"type":"file","cdn_url":""}},)"
            R"("statistics":{"total_files":0,"total_symlinks":0,"total_directories":0,)"
            R"("unique_blobs":0,"total_size":0,"estimated_vorivev_time_ms":0},)"
            R"("provenance":{},"security":{},"deployment_specs":{}})");
}

TEST(ManifestEncode, PresentRecordsWriteTheirAlwaysMembers) {
  TessalineManifest m;
  // Each emplace makes an optional record present with default values; the searches below show
  // which of their members are written even when false, zero or empty.
  m.DeploymentSpecs.Tessaline.emplace();
  m.DeploymentSpecs.Kubernetes.emplace();
  m.Desktop.emplace().Audio.emplace();
  m.Storage.emplace();
  m.Signatures.emplace_back().RekorBundle.emplace().Inclusion.emplace();
  std::string json = m.marshal_json();
  EXPECT_NE(
      json.find(R"("deployment_specs":{"kubernetes":{"resources":{"requests":{},"limits":{}}},)"
                R"("tessaline":{"nspawn_options":{"private_network":false,"read_only":false,)"
                R"("no_new_privileges":false},"resource_hints":{},"storage_hints":{},)"
                R"("network_hints":{}}})"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("storage":{},"desktop":{"audio":{"enabled":false}},)"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("signatures":[{"keyid":"","algorithm":"","sig":"",)"
                      R"("timestamp":"0001-01-01T00:00:00Z","rekor_bundle":{"body":"","set":"",)"
                      R"("integrated_time":0,"log_id":"","log_index":0,"inclusion":{"log_index":0,)"
                      R"("root_hash":"","tree_size":0,"hashes":[]}}}]})"),
            std::string::npos)
      << json;
}

TEST(ManifestEncode, FilesAreSortedByPathBytes) {
  // Here files is a list of path records rather than a path-keyed object; the writer emits the
  // object form, keyed by path.
  TessalineManifest m = decode_ok(
      "{\"files\":[{\"path\":\"/z\"},{\"path\":\"/\xc3\xa9\"},{\"path\":\"/B\"},{\"path\":\"/a\"},"
      "{\"path\":\"a\"}]}");
  std::string json = m.marshal_json();
  // Byte order puts "/B" (0x42) before "/a" (0x61) and "/z", then the path whose second byte is
  // 0xC3, and the relative "a" last because '/' (0x2F) sorts below 'a'; rel searches for the
  // quoted key so it cannot match the text of "/a".
  size_t b = json.find("\"/B\""), a = json.find("\"/a\""), z = json.find("\"/z\""),
         e = json.find("\"/\xc3\xa9\""), rel = json.find("\"a\":");
  ASSERT_NE(e, std::string::npos);
  EXPECT_LT(b, a);
  EXPECT_LT(a, z);
  EXPECT_LT(z, e);
  EXPECT_LT(e, rel);
}

TEST(ManifestEncode, TimesAndEscaping) {
  // The id holds '<', '&' and '>'; created has nine fraction digits, and the signature time
  // carries a +02:00 offset.
  TessalineManifest m = decode_ok(R"({"id":"<a&b>","created":"2024-05-01T12:00:00.120000000Z",
      "signatures":[{"timestamp":"2024-05-01T14:00:00.000000001+02:00"}]})");
  std::string json = m.marshal_json();
  EXPECT_NE(json.find(R"("id":"\u003ca\u0026b\u003e")"), std::string::npos) << json;
  // Trailing zeros of the fraction are dropped, so .120000000 becomes .12.
  EXPECT_NE(json.find(R"("created":"2024-05-01T12:00:00.12Z")"), std::string::npos) << json;
  // 14:00 at +02:00 is written as 12:00 in UTC, and the single nanosecond is kept.
  EXPECT_NE(json.find(R"("timestamp":"2024-05-01T12:00:00.000000001Z")"), std::string::npos)
      << json;
  // Bytes that are not UTF-8, set by a program rather than decoded, still give valid JSON.
  m.ID = "a\xff";
  EXPECT_NE(m.marshal_json().find(R"("id":"a\ufffd")"), std::string::npos);
}

TEST(ManifestEncode, RawJSONIsNeverWritten) {
  TessalineManifest m;
  m.RawJSON = R"({"secret":"raw"})";
  // The raw text kept on the record is not part of the output, so a word found only in it is never
  // found in the written JSON.
  EXPECT_EQ(m.marshal_json().find("raw"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::shared
