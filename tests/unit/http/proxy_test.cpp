// Which requests a proxy carries: the no_proxy rules as a table, the choice between the http and
// https settings, the forms a proxy setting may take, and the environment names read.
#include "http/proxy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tessaline::http {
namespace {

TEST(NoProxy, EntriesMatchHostsAsUsersWriteThem) {
  struct Case {
    const char* no_proxy;
    const char* host;
    uint16_t port;
    bool direct;
  } cases[] = {
      {"", "example.com", 443, false},
      {"*", "anything.example", 80, true},
      {" * ", "anything.example", 80, true},
      // A name covers itself and every name below it, with or without a leading dot or "*.".
      {"example.com", "example.com", 443, true},
      {"example.com", "cdn.example.com", 443, true},
      {"example.com", "a.b.example.com", 443, true},
      {"example.com", "notexample.com", 443, false},
      {"example.com", "example.com.evil.test", 443, false},
      {".example.com", "cdn.example.com", 443, true},
      {".example.com", "example.com", 443, true},
      {"*.example.com", "cdn.example.com", 443, true},
      {"EXAMPLE.com.", "Cdn.Example.COM", 443, true},
      // Lists, blanks and empty entries.
      {"localhost, .internal,,example.org", "registry.internal", 443, true},
      {"localhost, .internal,,example.org", "example.org", 80, true},
      {"localhost, .internal,,example.org", "example.net", 80, false},
      // A port narrows the entry to that port.
      {"example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"10.1.2.3:8080", "10.1.2.3", 8080, true},
      {"10.1.2.3:8080", "10.1.2.3", 80, false},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "::1", 8081, false},
      // Addresses match exactly, or by range; a name entry never matches an address.
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3", "10.1.2.30", 443, false},
      {"10.0.0.0/8", "10.200.3.4", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"192.168.1.0/25", "192.168.1.127", 443, true},
      {"192.168.1.0/25", "192.168.1.128", 443, false},
      {"::1", "::1", 443, true},
      {"0:0::1", "::1", 443, true},
      {"fd00::/8", "fd12:3456::1", 443, true},
      {"fd00::/8", "fe80::1", 443, false},
      {"10.0.0.0/8", "fd00::1", 443, false},
      {"1.2.3", "1.2.3.4", 443, false},
      // Loopback has no exception of its own.
      {"example.com", "127.0.0.1", 80, false},
      {"example.com", "localhost", 80, false},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"localhost", "localhost", 80, true},
      // Malformed entries match nothing.
      {"example.com:http", "example.com", 80, false},
      {"10.0.0.0/99", "10.0.0.1", 80, false},
      {"10.0.0.0/", "10.0.0.1", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BypassesProxy(c.no_proxy, c.host, c.port), c.direct)
        << "no_proxy=" << c.no_proxy << " host=" << c.host << " port=" << c.port;
  }
}

TEST(ProxyFor, ChoosesBySchemeAndParsesTheSetting) {
  ProxySettings settings{.http_proxy = "proxy.internal:3128",
                         .https_proxy = "http://user:p%40ss@secure-proxy.internal:8080",
                         .no_proxy = "registry.internal"};
  auto url = [](const char* text) { return *ParseHttpURL(text); };

  auto plain = ProxyFor(settings, url("http://cdn.example/x"));
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(plain->has_value());
  EXPECT_EQ((*plain)->host, "proxy.internal");
  EXPECT_EQ((*plain)->port, 3128);
  EXPECT_FALSE((*plain)->has_userinfo);

  auto secure = ProxyFor(settings, url("https://cdn.example/x"));
  ASSERT_TRUE(secure);
  ASSERT_TRUE(secure->has_value());
  EXPECT_EQ((*secure)->host, "secure-proxy.internal");
  EXPECT_EQ((*secure)->port, 8080);
  EXPECT_EQ((*secure)->userinfo, "user:p%40ss");

  auto direct = ProxyFor(settings, url("https://registry.internal/v2/x"));
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->has_value());

  // Without a setting for the scheme there is no proxy, whatever the other one says.
  auto none = ProxyFor({.http_proxy = "proxy:3128", .https_proxy = "", .no_proxy = ""},
                       url("https://cdn.example/x"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto socks = ProxyFor({.http_proxy = "socks5://proxy:1080", .https_proxy = "", .no_proxy = ""},
                        url("http://cdn.example/x"));
  ASSERT_FALSE(socks);
  EXPECT_EQ(socks.error().message(), "unsupported proxy scheme \"socks5\"");
  auto broken =
      ProxyFor({.http_proxy = "http://user:secret@proxy:99999", .https_proxy = "", .no_proxy = ""},
               url("http://cdn.example/x"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "invalid proxy address: malformed URL: bad port");
}

TEST(ProxyFor, ReadsLowerCaseNamesBeforeUpperCase) {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("HTTP_PROXY", "upper-http:1", 1);
  ::setenv("https_proxy", "lower-https:2", 1);
  ::setenv("HTTPS_PROXY", "upper-https:3", 1);
  ::setenv("no_proxy", "", 1);
  ::setenv("NO_PROXY", "example.com", 1);
  ProxySettings settings = ProxySettingsFromEnvironment();
  EXPECT_EQ(settings.http_proxy, "upper-http:1");
  EXPECT_EQ(settings.https_proxy, "lower-https:2");
  // An empty lower-case value counts as unset.
  EXPECT_EQ(settings.no_proxy, "example.com");
  for (const char* name : {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace tessaline::http
