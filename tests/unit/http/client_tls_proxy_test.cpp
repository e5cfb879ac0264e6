// The HTTP client over TLS against a loopback HTTPS server whose certificate comes from a test CA
// (verification, host names, SNI, the system store), and through a loopback proxy stand-in that
// checks what it is asked (CONNECT tunnels for https, absolute-form requests for http, proxy
// credentials), with the proxy taken from the options or from the environment.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "support/http_fault_server.hpp"
#include "support/loopback_http.hpp"
#include "support/pki.hpp"
#include "support/proxy_standin.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tessaline::http {
namespace {

using testing::FaultReply;
using testing::HttpFaultServer;
using testing::IssueCertificate;
using testing::KeyType;
using testing::ProxyStandIn;
using testing::TestCertificate;
using testing::TestKey;

struct SeenRequest {
  std::string path;
  std::string proxy_authorization;
  int remote_port = 0;
};

// A loopback HTTPS server presenting `leaf`; it records each request and the name the client
// asked for in its TLS hello.
class TlsServer {
 public:
  explicit TlsServer(const TestCertificate& leaf) : m_server(leaf.get(), leaf.key().get()) {
    SSL_CTX_set_tlsext_servername_arg(m_server.ssl_context(), this);
    SSL_CTX_set_tlsext_servername_callback(
        m_server.ssl_context(), +[](SSL* ssl, int*, void* arg) -> int {
          const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
          auto* self = static_cast<TlsServer*>(arg);
          std::lock_guard lock(self->m_mutex);
          self->m_server_names.push_back(name == nullptr ? "" : name);
          return SSL_TLSEXT_ERR_OK;
        });
    m_server.Get("/hello", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back(
          {request.path, request.get_header_value("Proxy-Authorization"), request.remote_port});
      response.set_content("hello over tls", "text/plain");
    });
    m_port = testing::serve_on_loopback(m_server, m_thread, "TLS server");
  }
  ~TlsServer() { testing::stop_serving(m_server, m_thread); }

  int port() const { return m_port; }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  std::vector<std::string> server_names() const {
    std::lock_guard lock(m_mutex);
    return m_server_names;
  }

 private:
  httplib::SSLServer m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<SeenRequest> m_seen;
  std::vector<std::string> m_server_names;
};

class HttpClientTls : public ::testing::Test {
 protected:
  HttpClientTls()
      : m_ca_key(TestKey::Generate(KeyType::ecdsa_p256)),
        m_ca(IssueCertificate({.common_name = "Test TLS Root", .ca = true}, m_ca_key, nullptr)) {
    m_ca_file = m_dir.write("ca.pem", m_ca.pem());
  }

  TestCertificate leaf(std::vector<std::string> dns, std::vector<std::string> ips) {
    return IssueCertificate({.common_name = "test server",
                             .dns_sans = std::move(dns),
                             .ip_sans = std::move(ips),
                             .extended_key_usage = {"serverAuth"}},
                            TestKey::Generate(KeyType::ecdsa_p256), &m_ca);
  }

  HttpClientOptions options(ProxySettings proxy = {}) const {
    HttpClientOptions options;
    options.ca_file = m_ca_file;
    options.proxy = std::move(proxy);
    return options;
  }

  testing::TempDir m_dir;
  TestKey m_ca_key;
  TestCertificate m_ca;
  std::string m_ca_file;
};

TEST_F(HttpClientTls, VerifiedServerByAddressAndByName) {
  TlsServer server(leaf({"localhost"}, {"127.0.0.1"}));
  HttpClient client(options());
  const std::string by_address = "https://127.0.0.1:" + std::to_string(server.port()) + "/hello";
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/hello";
  for (const std::string& url : {by_address, by_address, by_name}) {
    auto response = client.get(url, {}, 1024);
    ASSERT_TRUE(response) << url << ": " << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello over tls");
  }
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The second request went over the first one's connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  // A name is sent in the TLS hello; an address is not.
  EXPECT_EQ(server.server_names(), (std::vector<std::string>{"", "localhost"}));
}

TEST_F(HttpClientTls, CertificatesThatDoNotProveTheServerAreRefused) {
  TlsServer other_host(leaf({"other.example"}, {"10.9.9.9"}));
  const std::string port = std::to_string(other_host.port());
  HttpClient client(options());
  struct Case {
    std::string url;
    std::string cause;
  } cases[] = {
      {"https://127.0.0.1:" + port + "/hello",
       "TLS handshake with 127.0.0.1 port " + port +
           " failed: certificate verify failed: IP address mismatch"},
      {"https://localhost:" + port + "/hello",
       "TLS handshake with localhost port " + port +
           " failed: certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    auto response = client.get(c.url, {}, 1024);
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().message(), "GET \"" + c.url + "\": " + c.cause);
  }

  // The system's store does not know the test CA.
  TlsServer good(leaf({"localhost"}, {"127.0.0.1"}));
  HttpClientOptions system_store;
  system_store.proxy = ProxySettings{};
  HttpClient plain(system_store);
  const std::string url = "https://127.0.0.1:" + std::to_string(good.port()) + "/hello";
  auto untrusted = plain.get(url, {}, 1024);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find(
                "failed: certificate verify failed: unable to get local issuer certificate"),
            std::string::npos)
      << untrusted.error().message();

  HttpClientOptions missing = options();
  missing.ca_file = (m_dir / "absent.pem");
  auto no_file = HttpClient(missing).get(url, {}, 1024);
  ASSERT_FALSE(no_file);
  EXPECT_NE(no_file.error().message().find("cannot load CA certificates from \"" + missing.ca_file +
                                           "\""),
            std::string::npos)
      << no_file.error().message();
  EXPECT_TRUE(good.seen().empty());
}

TEST_F(HttpClientTls, HttpsThroughAConnectTunnel) {
  TlsServer server(leaf({"localhost"}, {"127.0.0.1"}));
  ProxyStandIn proxy;
  const std::string credentials = "Basic " + util::Base64Encode("proxy-user:p@ss");
  proxy.require_authorization(credentials);
  const std::string proxy_with_user =
      "http://proxy-user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  HttpClient client(options({.http_proxy = "", .https_proxy = proxy_with_user, .no_proxy = ""}));
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  auto response = client.get("https://" + target + "/hello", {}, 1024);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "hello over tls");

  auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_EQ(asked[0].target, target);
  EXPECT_EQ(asked[0].proxy_authorization, credentials);
  // Inside the tunnel the server sees the request, never the proxy's credentials.
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/hello");
  EXPECT_EQ(seen[0].proxy_authorization, "");

  // Wrong credentials: the proxy refuses the tunnel, and the request fails saying so.
  HttpClient refused_client(options({.http_proxy = "",
                                     .https_proxy = "127.0.0.1:" + std::to_string(proxy.port()),
                                     .no_proxy = ""}));
  auto refused = refused_client.get("https://" + target + "/hello", {}, 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "GET \"https://" + target + "/hello\": proxy 127.0.0.1 port " +
                std::to_string(proxy.port()) + " refused the tunnel to " + target + ": HTTP 407");
}

TEST(HttpClientProxy, HttpThroughTheProxyInAbsoluteForm) {
  HttpFaultServer server;
  server.set_reply("/v2/x", FaultReply::Ok("via proxy"));
  ProxyStandIn proxy;
  HttpClientOptions options;
  options.proxy =
      ProxySettings{.http_proxy = "http://u:p%3Aw@127.0.0.1:" + std::to_string(proxy.port()),
                    .https_proxy = "",
                    .no_proxy = ""};
  HttpClient client(options);
  auto response = client.get(server.url() + "/v2/x?tag=1", {{"Authorization", "Bearer t"}}, 1024);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "via proxy");

  auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].target, server.url() + "/v2/x?tag=1");
  EXPECT_EQ(asked[0].proxy_authorization, "Basic " + util::Base64Encode("u:p:w"));
  const std::string host_line = "Host: " + server.url().substr(7);
  EXPECT_NE(std::find(asked[0].header_lines.begin(), asked[0].header_lines.end(), host_line),
            asked[0].header_lines.end());
  auto at_server = server.requests();
  ASSERT_EQ(at_server.size(), 1u);
  EXPECT_EQ(at_server[0].header("Authorization"), "Bearer t");

  // A proxy that refuses answers like any server: the status is the caller's to judge.
  proxy.require_authorization("Basic other");
  auto refused = client.get(server.url() + "/v2/x", {}, 1024);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->status, 407);
}

TEST(HttpClientProxy, TakenFromTheEnvironmentAndBypassedByNoProxy) {
  HttpFaultServer server;
  server.set_reply("/x", FaultReply::Ok("ok"));
  ProxyStandIn proxy;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  HttpClient client;
  ASSERT_TRUE(client.get(server.url() + "/x", {}, 1024));
  EXPECT_EQ(proxy.requests().size(), 1u);

  // Read again at each request: a listed address goes directly.
  ::setenv("no_proxy", "localhost,127.0.0.1", 1);
  ASSERT_TRUE(client.get(server.url() + "/x", {}, 1024));
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);

  // A proxy that cannot be reached is a failure that names it.
  ::unsetenv("no_proxy");
  std::string gone;
  {
    ProxyStandIn closed;
    gone = closed.url();
  }
  ::setenv("HTTP_PROXY", gone.c_str(), 1);
  auto failed = client.get(server.url() + "/x", {}, 1024);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find(": failed to connect to proxy 127.0.0.1 port "),
            std::string::npos)
      << failed.error().message();
  ::unsetenv("HTTP_PROXY");
}

}  // namespace
}  // namespace tessaline::http
