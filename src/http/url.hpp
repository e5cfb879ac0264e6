// Absolute http and https addresses as the HTTP client needs them: split into scheme, user
// information, host, port and request target, and the target of a redirect resolved against the
// address that answered with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::http {

struct HttpURL {
  std::string scheme;  // "http" or "https"
  // The user information before "@", still percent-encoded; meaningful only with has_userinfo.
  std::string userinfo;
  bool has_userinfo = false;
  // Lower case; an IPv6 address without its brackets.
  std::string host;
  uint16_t port = 0;  // as written, or the scheme's default
  // Path and query ("/" when the path is empty); the fragment is dropped.
  std::string target;

  bool is_https() const { return scheme == "https"; }
  // True when the host is an IPv4 or IPv6 address rather than a name.
  bool host_is_ip() const;
  // The Host header: the host (IPv6 in brackets) with ":port" unless it is the default one.
  std::string authority() const;
  // "host:port" with the port always present, as a CONNECT request names its target.
  std::string host_and_port() const;
  // The whole address again, without the fragment.
  std::string to_string() const;
  // Same scheme, host and port.
  bool same_origin(const HttpURL& other) const;
};

// Parses an absolute http or https address. Anything else is refused: other schemes
// ("unsupported URL scheme "file""), a missing or malformed host or port, and spaces or control
// characters anywhere.
util::Result<HttpURL> ParseHttpURL(std::string_view url);

// The address a redirect's Location value points at: absolute ("https://b/x"), without a scheme
// ("//b/x"), an absolute path ("/x"), a query ("?q") or a path relative to `base`'s, with "." and
// ".." segments resolved. The result is an absolute address, not yet checked by ParseHttpURL.
std::string ResolveReference(const HttpURL& base, std::string_view reference);

// `text` with each %XX escape replaced by its byte (a malformed escape is kept as it is).
std::string PercentDecode(std::string_view text);

}  // namespace tessaline::http
