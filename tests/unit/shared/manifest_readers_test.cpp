// UnmarshalJSON reads well-formed manifests with the fast reader and the rest with the complete
// one; whichever reads it, a manifest must decode to the same record or fail with the same message
// as through the complete reader alone.
#include <gtest/gtest.h>

#include <string>

#include "shared/complete_decode.hpp"
#include "shared/manifest.hpp"

namespace tessaline::shared {
namespace {

TEST(ManifestReaders, GiveTheSameOutcome) {
  const std::string cases[] = {
      // Well formed, read by the fast reader.
      R"({"id":"x","version":"1","format_version":"3.0","created":"2024-05-01T12:00:00.5Z",
          "runtime":{"cmd":["a","b\n"],"env":{"K\u00e9":"v\ud83d\ude00"}},
          "files":{"/a":{"type":"file","hash":"sha256:aa","size":12,"mode":420,"cdn_url":"u"},
                   "/b":{"type":"symlink","target":"/a"},"/a":{"type":"directory"}},
          "provenance":{"sbom":{"ref":"r","metadata":{"m":{"b":[1,2.50,-3e2],"s":"<\u00e9>"}}}},
          "signatures":[{"keyid":"k","algorithm":"ed25519","sig":"c2ln",
                         "timestamp":"2024-05-01T12:00:00Z"}],
          "blobs":{"sha256:aa":{"size":1}},"future":[null,true,{"x":[]}]})",
      R"({"files":[{"path":"/bin/sh","type":"file","mode":"0755","ownership":"0:0"},
                   {"path":"","hash":"skipped"},null,{"path":"/x","link_target":"/bin/sh"}]})",
      R"({"created":1714564800,"id":"\ud83d lone","statistics":{"total_size":9223372036854775807}})",
      "null",
      // Errors the record decoder finds in well-formed JSON.
      R"({"id":5})",
      R"({"runtime":{"env":{"A":1}}})",
      R"({"statistics":{"unique_blobs":9223372036854775808}})",
      R"({"signatures":[{"timestamp":"not a time"}]})",
      R"({"files":[{"path":"/a","mode":1}],"id":"x"})",
      R"({"files":{"/a":{"mode":"0755"}},"files":{"/b":{}}})",
      R"({"files":[{"path":"/a","mode":1,"x":[[{}]]}],"version":2})",
      R"([{"id":"x"}])",
      R"("manifest")",
      // Malformed, or left to the complete reader.
      "",
      R"({"id":"x",})",
      R"({"files":[{"path":"/a","mode":1}],"version":)",
      R"({"id":"x"} {"id":"y"})",
      std::string(R"({"id":"x"})") + '\0' + "trailing",
      "{\"id\":\"a\xff"
      "b\",\"files\":{\"/bin/\xc3\x28\":{}}}",
      R"({"storage":{"statistics":{"file_reduction_percent":1e400}}})",
      R"({"storage":{"statistics":{"file_reduction_percent":1e300}}})",
      R"({"future":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
      "\xEF\xBB\xBF{}",
  };
  for (const std::string& input : cases) {
    TessalineManifest fast;
    fast.RawJSON = "kept";
    auto fast_result = fast.UnmarshalJSON(input);
    TessalineManifest complete;
    complete.RawJSON = "kept";
    auto complete_result = UnmarshalWithCompleteReader(complete, input);
    ASSERT_EQ(fast_result.has_value(), complete_result.has_value()) << input;
    if (fast_result) {
      EXPECT_TRUE(fast == complete) << input;
      EXPECT_EQ(fast.MarshalJSON(), complete.MarshalJSON()) << input;
    } else {
      EXPECT_EQ(fast_result.error().message(), complete_result.error().message()) << input;
    }
  }
}

}  // namespace
}  // namespace tessaline::shared
