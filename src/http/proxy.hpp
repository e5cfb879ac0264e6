// Which proxy, if any, carries a request, from the settings users give in the environment:
// http_proxy for http:// addresses, https_proxy for https:// ones, no_proxy for the hosts reached
// directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/url.hpp"
#include "util/error.hpp"

namespace tessaline::http {

struct ProxySettings {
  // "http://[user:password@]host[:port]" (the scheme may be left out); empty: no proxy.
  std::string http_proxy;
  std::string https_proxy;
  // Comma-separated entries, see BypassesProxy.
  std::string no_proxy;
};

// http_proxy, https_proxy and no_proxy from the environment, each name in lower case first and
// then in upper case (HTTP_PROXY, HTTPS_PROXY, NO_PROXY) when the lower-case one is unset or
// empty.
ProxySettings ProxySettingsFromEnvironment();

// True when an entry of `no_proxy` names `host` (lower case, IPv6 without brackets) at `port`:
//   "*"                      every host;
//   "example.com"            that host and every name below it (www.example.com), and so does
//   ".example.com"           (or "*.example.com");
//   "10.1.2.3", "::1"        that address; "10.0.0.0/8", "fd00::/8" every address of the range;
//   any of these with ":port" (IPv6 then in brackets: "[::1]:8080") only at that port.
// Letter case and a final "." of names do not matter; blanks around entries are ignored. Loopback
// addresses and "localhost" get no exception of their own.
bool BypassesProxy(std::string_view no_proxy, std::string_view host, uint16_t port);

// The proxy that carries a request for `target`, or nullopt when it goes directly. A proxy
// setting that is not an http:// address is an error ("unsupported proxy scheme "socks5"").
util::Result<std::optional<HttpURL>> ProxyFor(const ProxySettings& settings, const HttpURL& target);

}  // namespace tessaline::http
