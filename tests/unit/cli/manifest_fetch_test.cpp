// Fetching a manifest from a loopback server: what is sent, and how every kind of answer is read.
#include "cli/manifest_fetch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_fault_server.hpp"

namespace tessaline::cli {
namespace {

using testing::FaultReply;
using testing::HttpFaultServer;

// Each server answers at this path, and the URL handed to fetchManifest is the server's base plus
// it.
constexpr const char* k_path = "/v2/public/app-1/latest.json";

TEST(FetchManifest, SendsTheExpectedHeadersAndReturnsTheObject) {
  HttpFaultServer server;
  // The leading space and trailing newline show that the body comes back unchanged once it is
  // accepted as a JSON object.
  server.set_reply(k_path, FaultReply::Ok(" {\"id\": \"app\"}\n"));
  auto body = fetchManifest(server.url() + k_path, "s3cret");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, " {\"id\": \"app\"}\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tessaline/1.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer s3cret");
}

TEST(FetchManifest, NoAuthorizationWithoutAToken) {
  HttpFaultServer server;
  server.set_reply(k_path, FaultReply::Ok("{}"));
  ASSERT_TRUE(fetchManifest(server.url() + k_path, ""));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Without a token, the header compares equal to an empty string.
  EXPECT_EQ(requests[0].header("Authorization"), "");
}

TEST(FetchManifest, AnswersThatAreNotAManifest) {
  const std::string long_text(3000, 'x');
  struct Case {
    const char* name;
    FaultReply reply;
    std::string message;
  };
  // 401, 403 and 404 get fixed messages that drop the body; other statuses quote the body cut to
  // its first 1024 bytes, so the 3000-byte body yields "HTTP 502: " plus 1024 x's. A 200 body must
  // be one JSON object: an array, a bare string, empty text, trailing text and a truncated object
  // all get the same message.
  const std::vector<Case> cases = {
      {"401", FaultReply::Status(401, "who are you"),
       "authentication required - use --private --token <token>"},
      {"403", FaultReply::Status(403), "access denied - check your auth token"},
      {"404", FaultReply::Status(404, "nope"), "image not found (HTTP 404)"},
      {"500 with a short body", FaultReply::Status(500, "backend down"), "HTTP 500: backend down"},
      {"502 with a long body", FaultReply::Status(502, long_text),
       "HTTP 502: " + long_text.substr(0, 1024)},
      {"array", FaultReply::Ok("[{\"id\": \"app\"}]"), "invalid manifest format: not valid JSON"},
      {"string", FaultReply::Ok("\"app\""), "invalid manifest format: not valid JSON"},
      {"empty", FaultReply::Ok(""), "invalid manifest format: not valid JSON"},
      {"trailing text", FaultReply::Ok("{} {}"), "invalid manifest format: not valid JSON"},
      {"truncated object", FaultReply::Ok("{\"id\": "), "invalid manifest format: not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so no reply or recorded request carries over.
    HttpFaultServer server;
    server.set_reply(k_path, c.reply);
    auto body = fetchManifest(server.url() + k_path, "");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), c.message);
  }
}

TEST(FetchManifest, BodyLongerThanTheLimitIsCutAndRefused) {
  // A valid object, one byte longer than the limit: cut, it is no longer valid JSON.
  std::string body = "{\"pad\": \"";
  // The 9-byte prefix plus a pad up to limit - 1, then the closing quote and brace, make limit + 1
  // bytes.
  body.append(k_max_manifest_bytes - body.size() - 1, 'a');
  body += "\"}";
  ASSERT_EQ(body.size(), k_max_manifest_bytes + 1);
  HttpFaultServer server;
  server.set_reply(k_path, FaultReply::Ok(body));
  auto got = fetchManifest(server.url() + k_path, "");
  ASSERT_FALSE(got);
  // The reader keeps only the first k_max_manifest_bytes bytes, which loses the closing brace, so
  // the refusal is the JSON error, not a size error.
  EXPECT_EQ(got.error().message(), "invalid manifest format: not valid JSON");

  // Exactly at the limit it is accepted.
  body.erase(body.size() - 3, 1);
  ASSERT_EQ(body.size(), k_max_manifest_bytes);
  server.set_reply(k_path, FaultReply::Ok(body));
  auto at_limit = fetchManifest(server.url() + k_path, "");
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->size(), k_max_manifest_bytes);
}

TEST(FetchManifest, TransportFailures) {
  std::string url;
  {
    HttpFaultServer server;
    // The URL outlives the server, which is destroyed at the end of this block.
    url = server.url() + k_path;
  }
  // Nobody listens there any more.
  auto refused = fetchManifest(url, "");
  ASSERT_FALSE(refused);
  // rfind(prefix, 0) == 0 tests that the message starts with the prefix; the rest of it comes from
  // the transport and is not pinned.
  EXPECT_EQ(refused.error().message().rfind("request failed: ", 0), 0u)
      << refused.error().message();

  HttpFaultServer server;
  // The reply is cut short and the connection reset, so the failure comes while reading the body,
  // after the request itself was sent.
  server.set_reply(k_path, FaultReply::CutShort("{\"id\": \"app\"}", 4, FaultReply::Cut::Reset));
  auto cut = fetchManifest(server.url() + k_path, "");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message().rfind("failed to read response: ", 0), 0u)
      << cut.error().message();

  auto empty = fetchManifest("", "");
  ASSERT_FALSE(empty);
  // An empty URL fails while the request is built, before anything is sent.
  EXPECT_EQ(empty.error().message().rfind("failed to create request: ", 0), 0u);
}

TEST(IsJsonObject, DeepNestingIsValidatedWithoutRecursion) {
  std::string deep = "{\"a\":";
  // 200000 nested arrays must still validate, which the test name ties to a check that does not
  // recurse.
  for (int i = 0; i < 200000; ++i) deep += "[";
  for (int i = 0; i < 200000; ++i) deep += "]";
  deep += "}";
  EXPECT_TRUE(IsJSONObject(deep));
  // Dropping the last two characters removes one ']' and the '}', leaving unbalanced input that
  // must be refused.
  EXPECT_FALSE(IsJSONObject(deep.substr(0, deep.size() - 2)));
}

}  // namespace
}  // namespace tessaline::cli
