// The HTTP client against the loopback server: collected and streamed bodies, headers both
// ways, limits, redirects, connection reuse and worded failures.
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_fault_server.hpp"

namespace tessaline::http {
namespace {

using namespace std::chrono_literals;
using testing::FaultReply;
using testing::HttpFaultServer;

TEST(HttpClientTest, GetCollectsStatusHeadersAndBody) {
  HttpFaultServer server;
  FaultReply reply = FaultReply::Ok("hello");
  reply.headers["X-Request-Id"] = "abc 123";
  server.set_reply("/greeting", reply);
  server.set_reply("/missing", FaultReply::Status(404, "nope"));

  HttpClient client = NewHTTPClient();
  auto response = client.get(server.url() + "/greeting", {{"Accept", "text/plain"}}, 1024);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->header("x-request-id").value_or(""), "abc 123");
  EXPECT_EQ(response->header("Content-Length").value_or(""), "5");
  EXPECT_FALSE(response->header("X-Absent"));

  // A status other than 200 is an answer, not a failure of the client.
  response = client.get(server.url() + "/missing", {}, 1024);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "nope");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "text/plain");
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClientTest, BodyLargerThanTheCapIsRefused) {
  HttpFaultServer server;
  server.set_reply("/big", FaultReply::Ok(std::string(100, 'x')));
  HttpClient client;
  auto response = client.get(server.url() + "/big", {}, 99);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "GET \"" + server.url() + "/big\": response body is larger than 99 bytes");
  response = client.get(server.url() + "/big", {}, 100);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 100u);
  // The collecting POST keeps the same cap and names its own method.
  response = client.post_json(server.url() + "/big", {}, "{}", 99);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "POST \"" + server.url() + "/big\": response body is larger than 99 bytes");
}

TEST(HttpClientTest, PostJsonSendsTheBodyWithItsType) {
  HttpFaultServer server;
  server.set_reply("/v1/things", FaultReply::Status(201, "{\"ok\":true}"));
  HttpClient client;
  auto response =
      client.post_json(server.url() + "/v1/things", {{"X-API-Key", "k"}}, "{\"name\":\"a\"}", 1024);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  // A GET on the same client afterwards is a GET again.
  ASSERT_TRUE(client.get(server.url() + "/v1/things", {}, 1024));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"name\":\"a\"}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-API-Key"), "k");
  EXPECT_EQ(requests[0].header("Expect"), "");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClientTest, BodilessRequestsSayWhetherTheyHaveABody) {
  // A POST, PUT or PATCH without a body announces a length of 0 (a server may otherwise wait for
  // a body or refuse with 411) and no type; a GET announces neither.
  HttpFaultServer server;
  server.set_reply("/v1/events", FaultReply::Ok("done"));
  HttpClient client;
  for (const char* method : {"POST", "PUT", "PATCH", "GET"}) {
    HttpRequest request{.method = method, .url = server.url() + "/v1/events"};
    ASSERT_TRUE(client.send(request, {})) << method;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(requests[i].method);
    EXPECT_EQ(requests[i].header("Content-Length"), "0");
    EXPECT_EQ(requests[i].header("Content-Type"), "");
    EXPECT_EQ(requests[i].body, "");
  }
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].header("Content-Length"), "");
}

TEST(HttpClientTest, SendStreamsAndCanStopTheTransfer) {
  HttpFaultServer server;
  std::string body(300000, 'b');
  server.set_reply("/stream", FaultReply::Ok(body));
  HttpClient client;

  std::vector<size_t> pieces;
  int heads = 0;
  HttpResponseHandler handler;
  handler.on_response = [&](const HttpResponse& head) -> util::Result<void> {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(pieces.empty());
    return {};
  };
  handler.on_body = [&](std::string_view chunk) -> util::Result<void> {
    pieces.push_back(chunk.size());
    return {};
  };
  auto head = client.send(
      {.method = "GET", .url = server.url() + "/stream", .headers = {}, .body = {}}, handler);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(heads, 1);
  size_t total = 0;
  for (size_t n : pieces) total += n;
  EXPECT_EQ(total, body.size());
  EXPECT_GT(pieces.size(), 1u);

  // The handler's own error comes back unchanged.
  pieces.clear();
  handler.on_body = [&](std::string_view) -> util::Result<void> {
    return util::Failf("disk full");
  };
  head = client.send({.method = "GET", .url = server.url() + "/stream", .headers = {}, .body = {}},
                     handler);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(), "disk full");
}

TEST(HttpClientTest, FollowsRedirectsAndReportsTheFinalResponse) {
  HttpFaultServer server;
  FaultReply moved = FaultReply::Status(302, "moved");
  moved.headers["Location"] = "/final";
  moved.headers["X-Hop"] = "first";
  server.set_reply("/start", moved);
  server.set_reply("/final", FaultReply::Ok("arrived"));
  HttpClient client;
  auto response = client.get(server.url() + "/start", {}, 1024);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_FALSE(response->header("X-Hop"));

  HttpClient stay({.timeout = 30s, .follow_redirects = false, .ca_file = {}});
  response = stay.get(server.url() + "/start", {}, 1024);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location").value_or(""), "/final");
}

TEST(HttpClientTest, FailuresNameTheRequest) {
  HttpFaultServer server;
  server.set_reply("/slow", FaultReply::Delayed("late", 2000ms));
  HttpClient client;
  client.set_timeout(200ms);
  EXPECT_EQ(client.timeout(), 200ms);
  auto response = client.get(server.url() + "/slow", {}, 1024);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("GET \"" + server.url() +
                                                     "/slow\": operation timed out after"))
      << response.error().message();
  EXPECT_TRUE(util::Is(response.error(), ErrHttpTimeout));

  std::string gone_url;
  {
    HttpFaultServer gone;
    gone_url = gone.url();
  }
  response = client.get(gone_url + "/x", {}, 1024);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("GET \"" + gone_url + "/x\": "))
      << response.error().message();
  EXPECT_FALSE(util::Is(response.error(), ErrHttpTimeout));

  // Only http and https are spoken.
  response = client.get("file:///etc/hostname", {}, 1024);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("GET \"file:///etc/hostname\": "))
      << response.error().message();
}

TEST(HttpClientTest, PasswordsInAddressesStayOutOfMessages) {
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {"https://user:hunter2@cdn.example/sha256/ab", "https://user:***@cdn.example/sha256/ab"},
      {"https://user@cdn.example/x", "https://user@cdn.example/x"},
      {"https://cdn.example/x?q=a:b@c", "https://cdn.example/x?q=a:b@c"},
      {"http://a:b:c@host", "http://a:***@host"},
      {"no scheme at all", "no scheme at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.url), c.shown) << c.url;

  std::string gone_url;
  {
    HttpFaultServer gone;
    gone_url = gone.url();
  }
  HttpClient client;
  std::string with_password = "http://robot:s3cret@" + gone_url.substr(7) + "/x";
  auto response = client.get(with_password, {}, 1024);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().find("s3cret"), std::string::npos)
      << response.error().message();
  EXPECT_NE(response.error().message().find("robot:***@"), std::string::npos)
      << response.error().message();
}

TEST(HttpClientTest, ParsesResponseHeads) {
  auto head = ParseResponseHead(
      "HTTP/1.1 301 Moved Permanently\r\nContent-Type:  text/plain \r\nX-Long: first\r\n"
      " second part\r\nEmpty:\r\nSet-Cookie: a\r\nSet-Cookie: b\r\n\r\nbody follows",
      4096);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 301);
  ASSERT_EQ(head->headers.size(), 5u);
  EXPECT_EQ(head->headers[0].name, "Content-Type");
  EXPECT_EQ(head->headers[0].value, "text/plain");
  EXPECT_EQ(head->headers[1].value, "first second part");
  EXPECT_EQ(head->headers[2].name, "Empty");
  EXPECT_EQ(head->headers[2].value, "");
  // Repeated headers stay separate and in order.
  EXPECT_EQ(head->headers[3].value, "a");
  EXPECT_EQ(head->headers[4].value, "b");

  struct Refused {
    std::string bytes;
    std::string message;
  } refused[] = {
      {"HTTP/1.1 200 OK\r\nX: 1\r\n", "incomplete response head"},
      {"HTTP/1.1 abc\r\n\r\n", "invalid response head: bad status"},
      {"HTTP/1.1 097 Early\r\n\r\n", "invalid response head: bad status"},
      {"ICY 200 OK\r\n\r\n", "invalid response head: bad version"},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", "invalid response head: bad field"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'v') + "\r\n\r\n",
       "response header too large (more than 4096 bytes)"},
  };
  for (const auto& c : refused) {
    auto parsed = ParseResponseHead(c.bytes, 4096);
    ASSERT_FALSE(parsed) << c.bytes;
    EXPECT_EQ(parsed.error().message(), c.message) << c.bytes;
  }
}

}  // namespace
}  // namespace tessaline::http
