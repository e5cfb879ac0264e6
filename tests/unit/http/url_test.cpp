// Addresses as the HTTP client takes them apart, and redirect targets resolved against the address
// that answered.
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace tessaline::http {
namespace {

TEST(HttpURL, SplitsAddresses) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* target;
    const char* authority;
  } cases[] = {
      {"https://cdn.example/sha256/ab", "https", "cdn.example", 443, "/sha256/ab", "cdn.example"},
      {"HTTP://CDN.Example:8080", "http", "cdn.example", 8080, "/", "cdn.example:8080"},
      {"http://h:80/x?y=1#frag", "http", "h", 80, "/x?y=1", "h"},
      {"http://h?q", "http", "h", 80, "/?q", "h"},
      {"https://[::1]:8443/v2", "https", "::1", 8443, "/v2", "[::1]:8443"},
      {"https://user:pw@h/x", "https", "h", 443, "/x", "h"},
      {"http://h/caf\xc3\xa9", "http", "h", 80, "/caf%C3%A9", "h"},
  };
  for (const auto& c : cases) {
    auto url = ParseHttpURL(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
    EXPECT_EQ(url->authority(), c.authority) << c.url;
  }
  auto with_user = ParseHttpURL("https://robot:s%3Acret@h/x");
  ASSERT_TRUE(with_user);
  EXPECT_TRUE(with_user->has_userinfo);
  EXPECT_EQ(PercentDecode(with_user->userinfo), "robot:s:cret");
  EXPECT_EQ(ParseHttpURL("https://[::1]/")->host_and_port(), "[::1]:443");
  EXPECT_TRUE(ParseHttpURL("http://10.0.0.1/")->host_is_ip());
  EXPECT_FALSE(ParseHttpURL("http://localhost/")->host_is_ip());
}

TEST(HttpURL, RefusesWhatIsNotAnHttpAddress) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"file:///etc/passwd", "unsupported URL scheme \"file\""},
      {"ftp://h/x", "unsupported URL scheme \"ftp\""},
      {"/just/a/path", "malformed URL: no scheme"},
      {"http:/h/x", "malformed URL: no host"},
      {"http:///x", "malformed URL: no host"},
      {"http://h:0/", "malformed URL: bad port"},
      {"http://h:65536/", "malformed URL: bad port"},
      {"http://h:8o/", "malformed URL: bad port"},
      {"http://[::1/", "malformed URL: bad host"},
      {"http://[nothing]/", "malformed URL: bad host"},
      {"http://h\xc3\xa9/", "malformed URL: bad host"},
      {"http://h/a b", "malformed URL: space or control character"},
      {"http://h/a\r\nX-Injected: 1", "malformed URL: space or control character"},
  };
  for (const auto& c : cases) {
    auto url = ParseHttpURL(c.url);
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error().message(), c.message) << c.url;
  }
}

TEST(HttpURL, ResolvesRedirectTargets) {
  HttpURL base = *ParseHttpURL("https://user:pw@registry.example:8443/v2/a/b/manifest?x=1");
  struct Case {
    const char* location;
    const char* resolved;
  } cases[] = {
      {"https://cdn.example/blob", "https://cdn.example/blob"},
      {"//cdn.example/blob", "https://cdn.example/blob"},
      {"/other", "https://user:pw@registry.example:8443/other"},
      {"other", "https://user:pw@registry.example:8443/v2/a/b/other"},
      {"../c/d?y=2#f", "https://user:pw@registry.example:8443/v2/a/c/d?y=2"},
      {"./", "https://user:pw@registry.example:8443/v2/a/b/"},
      {"../../../../up", "https://user:pw@registry.example:8443/up"},
      {"?page=2", "https://user:pw@registry.example:8443/v2/a/b/manifest?page=2"},
      {"", "https://user:pw@registry.example:8443/v2/a/b/manifest?x=1"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveReference(base, c.location), c.resolved) << c.location;
  }
}

}  // namespace
}  // namespace tessaline::http
