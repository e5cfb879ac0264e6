// The HTTP client's rules against loopback servers: redirects (how many, to which schemes, which
// credentials travel), the response-head limit, the time limit in the middle of a body, and a
// kept connection the server has closed meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "support/http_fault_server.hpp"
#include "util/hex.hpp"

namespace tessaline::http {
namespace {

using namespace std::chrono_literals;
using testing::FaultReply;
using testing::HttpFaultServer;

HttpClientOptions direct_options() {
  HttpClientOptions options;
  options.proxy = ProxySettings{};
  return options;
}

FaultReply redirect_to(const std::string& location, int status = 302) {
  FaultReply reply = FaultReply::Status(status, "moved");
  reply.headers["Location"] = location;
  return reply;
}

TEST(HttpClientRedirects, AtMostTenAreFollowed) {
  HttpFaultServer server;
  for (int i = 0; i <= 10; ++i) {
    server.set_reply("/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1)));
  }
  server.set_reply("/r11", FaultReply::Ok("arrived"));
  HttpClient client(direct_options());

  auto ten = client.get(server.url() + "/r1", {}, 1024);
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = client.get(server.url() + "/r0", {}, 1024);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(),
            "GET \"" + server.url() + "/r0\": maximum (10) redirects followed");
  // The redirects' own bodies were read off, so one connection served every request.
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClientRedirects, OnlyToHttpAndHttps) {
  HttpFaultServer server;
  server.set_reply("/to-file", redirect_to("file:///etc/passwd"));
  server.set_reply("/to-ftp", redirect_to("ftp://127.0.0.1/x", 301));
  HttpClient client(direct_options());
  auto file = client.get(server.url() + "/to-file", {}, 1024);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "GET \"" + server.url() +
                                        "/to-file\": redirect to \"file:///etc/passwd\": "
                                        "unsupported URL scheme \"file\"");
  auto ftp = client.get(server.url() + "/to-ftp", {}, 1024);
  ASSERT_FALSE(ftp);
  EXPECT_NE(ftp.error().message().find("unsupported URL scheme \"ftp\""), std::string::npos);
}

TEST(HttpClientRedirects, CredentialsStayWithTheirServer) {
  HttpFaultServer registry;
  HttpFaultServer cdn;  // another port: another server
  registry.set_reply("/same", redirect_to("/landing"));
  registry.set_reply("/landing", FaultReply::Ok("here"));
  registry.set_reply("/away", redirect_to(cdn.url() + "/landing", 307));
  cdn.set_reply("/landing", FaultReply::Ok("there"));
  HttpClient client(direct_options());

  const HttpHeaders headers = {{"Authorization", "Bearer s3cret"}, {"User-Agent", "Tessaline/1.0"}};
  ASSERT_TRUE(client.get(registry.url() + "/same", headers, 1024));
  ASSERT_TRUE(client.get(registry.url() + "/away", headers, 1024));
  // Credentials written into the address are Basic credentials, and as local to their server.
  std::string with_user = "http://robot:pa%3Ass@" + registry.url().substr(7);
  ASSERT_TRUE(client.get(with_user + "/away", {}, 1024));

  auto at_registry = registry.requests();
  ASSERT_EQ(at_registry.size(), 4u);
  EXPECT_EQ(at_registry[0].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(at_registry[1].path, "/landing");
  EXPECT_EQ(at_registry[1].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(at_registry[2].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(at_registry[3].header("Authorization"), "Basic " + util::Base64Encode("robot:pa:ss"));
  auto at_cdn = cdn.requests();
  ASSERT_EQ(at_cdn.size(), 2u);
  for (const auto& request : at_cdn) {
    EXPECT_EQ(request.header("Authorization"), "");
    // Other headers still go along.
    EXPECT_EQ(request.path, "/landing");
  }
  EXPECT_EQ(at_cdn[0].header("User-Agent"), "Tessaline/1.0");
}

TEST(HttpClientRedirects, MethodAfterRedirectOfAPost) {
  HttpFaultServer server;
  server.set_reply("/see-other", redirect_to("/result", 303));
  server.set_reply("/found", redirect_to("/result", 302));
  server.set_reply("/temporary", redirect_to("/result", 307));
  server.set_reply("/result", FaultReply::Ok("done"));
  HttpClient client(direct_options());
  for (const char* path : {"/see-other", "/found", "/temporary"}) {
    ASSERT_TRUE(client.post_json(server.url() + path, {}, "{\"a\":1}", 1024)) << path;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  // 303, and 302 after a POST, continue with a GET without the body; 307 repeats the POST.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[5].method, "POST");
  EXPECT_EQ(requests[5].body, "{\"a\":1}");
  EXPECT_EQ(requests[5].header("Content-Type"), "application/json");
}

TEST(HttpClientLimits, ResponseHeadTooLarge) {
  HttpFaultServer server;
  FaultReply huge = FaultReply::Ok("x");
  huge.headers["X-Huge"] = std::string(70 * 1024, 'h');
  server.set_reply("/huge", huge);
  FaultReply fits = FaultReply::Ok("y");
  fits.headers["X-Large"] = std::string(60 * 1024, 'h');
  server.set_reply("/fits", fits);

  HttpClient client(direct_options());
  auto refused = client.get(server.url() + "/huge", {}, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "GET \"" + server.url() + "/huge\": response header too large (more than 65536 bytes)");
  auto accepted = client.get(server.url() + "/fits", {}, 1024);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->header("X-Large")->size(), 60u * 1024);

  HttpClientOptions small = direct_options();
  small.max_response_head = 1024;
  HttpClient strict(small);
  auto too_large = strict.get(server.url() + "/fits", {}, 1024);
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().message().find("response header too large (more than 1024 bytes)"),
            std::string::npos);
}

TEST(HttpClientLimits, TimeLimitInTheMiddleOfTheBody) {
  HttpFaultServer server;
  server.set_reply("/paced", FaultReply::Paced(std::string(64 * 1024, 'p'), 4096, 40ms));
  HttpClientOptions options = direct_options();
  options.timeout = 300ms;
  HttpClient client(options);
  size_t delivered = 0;
  bool head_seen = false;
  HttpResponseHandler handler;
  handler.on_response = [&](const HttpResponse& head) -> util::Result<void> {
    head_seen = head.status == 200;
    return {};
  };
  handler.on_body = [&](std::string_view chunk) -> util::Result<void> {
    delivered += chunk.size();
    return {};
  };
  auto sent = client.send(
      {.method = "GET", .url = server.url() + "/paced", .headers = {}, .body = {}}, handler);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(util::Is(sent.error(), ErrHttpTimeout));
  EXPECT_TRUE(head_seen);
  // Pieces arrived and were handed on before the limit struck.
  EXPECT_GT(delivered, 0u);
  EXPECT_LT(delivered, 64u * 1024);
  const std::string& message = sent.error().message();
  EXPECT_TRUE(message.starts_with("GET \"" + server.url() + "/paced\": operation timed out after "))
      << message;
  EXPECT_TRUE(message.ends_with(" milliseconds with " + std::to_string(delivered) +
                                " out of 65536 bytes received"))
      << message;
}

// A server that answers one request per connection and then closes it without saying so in the
// answer, as servers do when a kept connection has been idle too long.
class ClosingServer {
 public:
  ClosingServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || m_stopping) {
          if (client >= 0) ::close(client);
          return;
        }
        ++m_connections;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<size_t>(n));
        }
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
      }
    });
  }
  ~ClosingServer() {
    m_stopping = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int connections() const { return m_connections; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

TEST(HttpClientConnections, ServerClosedTheKeptConnection) {
  ClosingServer server;
  HttpClient client(direct_options());
  for (int i = 0; i < 3; ++i) {
    auto response = client.get(server.url() + "/x", {}, 1024);
    ASSERT_TRUE(response) << i << ": " << response.error().message();
    EXPECT_EQ(response->body, "ok");
  }
  EXPECT_EQ(server.connections(), 3);
}

TEST(HttpClientConnections, OneKeptConnectionPerServer) {
  HttpFaultServer first;
  HttpFaultServer second;
  first.set_reply("/a", FaultReply::Ok("a"));
  second.set_reply("/b", FaultReply::Ok("b"));
  HttpClient client(direct_options());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.get(first.url() + "/a", {}, 16));
    ASSERT_TRUE(client.get(second.url() + "/b", {}, 16));
  }
  EXPECT_EQ(first.connections(), 1u);
  EXPECT_EQ(second.connections(), 1u);
  // A transfer stopped by its handler does not leave a half-read connection behind.
  HttpResponseHandler stop;
  stop.on_response = [](const HttpResponse&) -> util::Result<void> {
    return util::Failf("not wanted");
  };
  auto stopped =
      client.send({.method = "GET", .url = first.url() + "/a", .headers = {}, .body = {}}, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "not wanted");
  auto after = client.get(first.url() + "/a", {}, 16);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "a");
  EXPECT_EQ(first.connections(), 2u);
}

TEST(HttpClientRequests, HeadersThatCouldSmuggleAreRefused) {
  HttpFaultServer server;
  HttpClient client(direct_options());
  auto injected = client.get(server.url() + "/x", {{"X-Token", "a\r\nX-Injected: 1"}}, 16);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().message(),
            "GET \"" + server.url() + "/x\": invalid value of header \"X-Token\"");
  auto bad_name = client.get(server.url() + "/x", {{"Bad Name", "v"}}, 16);
  ASSERT_FALSE(bad_name);
  EXPECT_NE(bad_name.error().message().find("invalid header name \"Bad Name\""), std::string::npos);
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace tessaline::http
