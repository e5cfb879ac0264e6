/*
 * Parses WebSocket addresses by rewriting the scheme to http or https, handing the rest to the
 * HTTP URL parser, and copying its fields over along with the secure flag; also tests whether a
 * host names the local machine.
 */
#include "vm/ode/ws_url.hpp"

#include <boost/asio/ip/address.hpp>

#include "http/url.hpp"
#include "util/quote.hpp"

namespace tessaline::vm::ode {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only ASCII capitals in the text are lowered; `prefix` must already be lower case.
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

util::Result<WebSocketURL> ParseWebSocketURL(std::string_view url) {
  // The same address shape as http and https, with their default ports.
  std::string as_http;
  bool secure = false;
  if (starts_with_ignoring_case(url, "ws://")) {
    as_http = "http://" + std::string(url.substr(5));
  } else if (starts_with_ignoring_case(url, "wss://")) {
    as_http = "https://" + std::string(url.substr(6));
    secure = true;
  } else {
    const size_t colon = url.find(':');
    return util::Failf("unsupported URL scheme {}",
                       util::Quote(colon == std::string_view::npos ? "" : url.substr(0, colon)));
  }
  TRY_ASSIGN(http::HttpURL parsed, http::ParseHttpURL(as_http));
  WebSocketURL out;
  out.secure = secure;
  out.host = parsed.host;
  out.port = parsed.port;
  out.host_is_ip = parsed.host_is_ip();
  out.authority = parsed.authority();
  out.target = parsed.target;
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

}  // namespace tessaline::vm::ode
