// ws:// and wss:// addresses, read with the HTTP client's URL reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::vm::ode {

struct WebSocketURL {
  bool secure = false;  // wss://
  std::string host;     // lower case; IPv6 without brackets
  uint16_t port = 0;    // as written, or 80 / 443
  bool host_is_ip = false;
  std::string authority;  // the Host header's value
  std::string target;     // path and query, "/" at least
};

// Anything but an absolute ws:// or wss:// address is refused ("unsupported URL scheme ...").
util::Result<WebSocketURL> ParseWebSocketURL(std::string_view url);

// True for "localhost" and every loopback address (127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);

}  // namespace tessaline::vm::ode
