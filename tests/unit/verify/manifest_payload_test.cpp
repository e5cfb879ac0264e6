// The signed payload of a decoded manifest: the one worked out in the reading that decoded it
// (manifest::Read), else the canonical form of RawJSON as it stands, or of the record's own
// encoding when there are no raw bytes.
#include "verify/manifest_payload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/canonical.hpp"
#include "json/canonical_writer.hpp"
#include "manifest/read.hpp"
#include "support/temp_dir.hpp"
#include "verify/signature_check.hpp"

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

std::string payload_of(const shared::TessalineManifest& m) {
  auto payload = manifestCanonicalBytes(m);
  return payload ? payload->str() : "ERROR: " + payload.error().message();
}

// The payload a reading worked out, as the verifier takes it.
std::string payload_of(const manifest::Reading& reading) {
  if (!reading.payload) return "ERROR: no payload read";
  auto payload = PayloadCanonicalBytes(*reading.payload);
  return payload ? payload->str() : "ERROR: " + payload.error().message();
}

util::Result<manifest::Reading> read_with_payload(const std::string& raw) {
  return manifest::Read(raw, {.signed_payload = true});
}

TEST(ManifestPayload, IsTheCanonicalFormOfTheRawBytes) {
  const std::string sig = k_signature;
  const struct {
    std::string raw;
    std::string payload;
  } cases[] = {
      {R"({"id":"x","version":"1","files":{"/b":{"type":"file","mode":420,"hash":"h"},"/a":{}},
          "blobs":{"sha256:aa":{"size":1}},"signatures":[)" +
           sig + "]}",
       R"({"blobs":{"sha256:aa":{"size":1}},"files":{"/a":{},"/b":{"hash":"h","mode":420,)"
       R"("type":"file"}},"id":"x","version":"1"})"},
      {R"({"z_future":[1.50,{"signatures":"nested stays"}],"id":"x",
          "signatures":[)" +
           sig + R"(],"files":[{"path":"/a","mode":"0755"}],"signatures":[]})",
       R"({"files":[{"mode":"0755","path":"/a"}],"id":"x",)"
       R"("z_future":[1.50,{"signatures":"nested stays"}]})"},
      {R"({"runtime":{"env":{"B":"1","A":"2","B":"3"}},"signatures":[)" + sig + "]}",
       R"({"runtime":{"env":{"A":"2","B":"3"}}})"},
      {"  {\n  \"signatures\": [" + sig + "],\n  \"id\": \"first\"\n}\n", R"({"id":"first"})"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.raw);
    ASSERT_TRUE(m) << m.error().message() << "\n" << c.raw;
    EXPECT_EQ(payload_of(*m), c.payload) << c.raw;
  }
}

TEST(ManifestPayload, FollowsRawJSONAsItStands) {
  const std::string raw = R"({"id":"x","b":1,"signatures":[)" + std::string(k_signature) + "]}";
  auto m = parse(raw);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(payload_of(*m), R"({"b":1,"id":"x"})");

  // Changing the bytes, even in place and at the same length, changes the payload.
  shared::TessalineManifest copy = *m;
  copy.RawJSON[copy.RawJSON.find("\"b\":1") + 4] = '2';
  EXPECT_EQ(payload_of(copy), R"({"b":2,"id":"x"})");
  copy.RawJSON = R"({"id":"other"})";
  EXPECT_EQ(payload_of(copy), R"({"id":"other"})");
  EXPECT_EQ(payload_of(*m), R"({"b":1,"id":"x"})");
}

TEST(ManifestPayload, UnsignedAndInMemoryManifests) {
  const std::string raw = R"({"id":"x","files":{"/a":{"type":"file"}},"unknown":[1.50]})";
  auto m = parse(raw);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(payload_of(*m), R"({"files":{"/a":{"type":"file"}},"id":"x","unknown":[1.50]})");
  // Without raw bytes the encoded record is canonicalized; members it does not know are gone.
  m->RawJSON.clear();
  const std::string encoded = payload_of(*m);
  EXPECT_EQ(encoded.find("unknown"), std::string::npos);
  EXPECT_NE(encoded.find(R"("id":"x")"), std::string::npos);
}

// Reading once for the record and its payload gives what two readings give: the same record as the
// manifest parser, and the payload of the bytes it read, which later changes to RawJSON leave
// alone.
TEST(ManifestPayload, OneReadingGivesTheRecordAndThePayloadOfItsBytes) {
  const std::string sig = k_signature;
  const std::string deep = std::string(json::CanonicalWriter::k_max_depth, '[') +
                           std::string(json::CanonicalWriter::k_max_depth, ']');
  // A file list large enough to be put in order by its paths' bytes, in a scrambled order with
  // repeated paths (the last one counts), once with a path from U+E000 up among them.
  const auto large_list = [](const std::string& odd_path, size_t count = 300) {
    std::string files;
    for (size_t i = 0; i < count; ++i) {
      const size_t n = (i * 7919) % (count * 5 / 6);  // some numbers come twice
      const std::string hash(64, "0123456789abcdef"[i % 16]);
      files += (files.empty() ? "" : ",\n    ") + std::string("\"/usr/lib/python3.11/site-") +
               std::to_string(n) + "/f\": {\"type\": \"file\", \"hash\": \"sha256:" + hash +
               "\", \"size\": " + std::to_string(i) + ", \"cdn_url\": \"https://cdn.example/" +
               hash + "\"}";
    }
    files += ",\n    \"" + odd_path + "\": {\"type\": \"directory\"}";
    return "{\n  \"id\": \"x\",\n  \"files\": {\n    " + files + "\n  }\n}\n";
  };
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"a large file list in the order it was made", large_list("/usr/lib/\\u0001")},
      {"a large file list with a path that sorts differently by UTF-16",
       large_list("/usr/lib/\xEE\x80\x80")},
      // Beyond 4 MiB the payload is read on a thread of its own.
      {"a file list of megabytes", large_list("/usr/lib/\\u0001", 24000)},
      {"a file list of megabytes with a path that sorts differently by UTF-16",
       large_list("/usr/lib/\xEE\x80\x80", 24000) + std::string(1 << 22, ' ')},
      {"an unsigned copy of runtime before the signed one",
       R"({"runtime":{"user":"0","env":{"LD_PRELOAD":"/tmp/evil.so"}},"id":"x",)"
       R"("runtime":{"user":"app"},"signatures":[)" +
           sig + "]}"},
      {"files out of order, repeated paths, unknown members, white space",
       "{\n  \"files\": {\"/b\": {\"type\": \"file\", \"hash\": \"h\"}, \"/a\": {}, \"/b\": "
       "{\"mode\": 420}},\n  \"z\": [1.50, {\"signatures\": 1}], \"id\": \"x\"}\n"},
      {"the list form, escapes and invalid UTF-8",
       "{\"files\":[{\"path\":\"/\\u0061\\ud800\",\"mode\":\"0755\"},{\"path\":\"/\xff\"}],"
       "\"id\":\"\\\"q\\\"\",\"signatures\":[" +
           sig + "]}"},
      {"nested deeper than any signed payload", R"({"id":"x","z":)" + deep + "}"},
      {"not an object", "null"},
  };
  for (const auto& c : cases) {
    auto once = read_with_payload(c.raw);
    auto parsed = manifest::Read(c.raw);
    ASSERT_TRUE(once) << c.name << ": " << once.error().message();
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(once->record, parsed->record) << c.name;
    EXPECT_EQ(once->record.RawJSON, c.raw) << c.name;
    auto two_readings = json::canonicalManifestPayload(c.raw, "signatures");
    const std::string want =
        two_readings ? *two_readings : "ERROR: " + two_readings.error().message();
    EXPECT_EQ(payload_of(*once), want) << c.name;
    once->record.RawJSON = R"({"id":"other"})";
    EXPECT_EQ(payload_of(*once), want) << c.name;
  }
  // A reading that fails gives no manifest.
  EXPECT_FALSE(read_with_payload(R"({"id":1})"));
  EXPECT_FALSE(read_with_payload(R"({"id":"x"} {})"));
}

// A large manifest's payload, read alongside its decoding, comes with its SHA-256; failures of
// either reading are the decoder's and validation's own.
TEST(ManifestPayload, LargeManifestsReadTwiceAtOnce) {
  std::string files;
  for (size_t i = 0; i < 30000; ++i) {
    files += (files.empty() ? "\"/opt/" : ",\n    \"/opt/") + std::to_string((i * 7919) % 30011) +
             "/lib.so\": {\"type\": \"file\", \"hash\": \"sha256:" + std::string(64, 'c') +
             "\", \"size\": " + std::to_string(i) + "}";
  }
  const std::string head = "{\"id\": \"x\", \"version\": \"1\", \"files\": {";
  const std::string raw = head + files + "}, \"signatures\": [" + k_signature + "]}";
  ASSERT_GT(raw.size(), size_t{4} << 20);
  auto once = read_with_payload(raw);
  ASSERT_TRUE(once) << once.error().message();
  ASSERT_TRUE(once->payload);
  auto payload = PayloadCanonicalBytes(*once->payload);
  ASSERT_TRUE(payload) << payload.error().message();
  const std::string bytes = *json::canonicalManifestPayload(raw, "signatures");
  EXPECT_EQ(payload->str(), bytes);
  for (const char* algorithm : {"ed25519", "ecdsa-p256-sha256", "ecdsa-p384-sha384"}) {
    EXPECT_EQ(payload->digest(algorithm), hashForAlgorithm(algorithm, bytes)) << algorithm;
  }

  testing::TempDir dir;
  const struct {
    const char* name;
    std::string raw;
  } failing[] = {
      {"text after the manifest", raw + " {}"},
      {"a member of the wrong type", head + files + "}, \"version\": 2}"},
      {"a relative path", head + files + ", \"relative/lib.so\": {\"type\": \"file\"}}}"},
      {"not valid JSON at the end", head + files + "}"},
  };
  for (const auto& c : failing) {
    auto parsed = manifest::Read(c.raw);
    auto read = read_with_payload(c.raw);
    ASSERT_EQ(read.has_value(), parsed.has_value()) << c.name;
    if (!parsed) EXPECT_EQ(read.error().message(), parsed.error().message()) << c.name;
    const std::string path = dir.write("manifest.json", c.raw);
    auto loaded = manifest::Load(path, {.signed_payload = true});
    auto plain = manifest::Load(path);
    ASSERT_FALSE(plain) << c.name;
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message(), plain.error().message()) << c.name;
  }
}

}  // namespace
}  // namespace tessaline::verify
