// Addresses and redirect targets come from configuration and from whatever server answers; a
// parsed address must be one the client can send and that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = tessaline::http::ParseHttpURL(text);
  if (!url) return 0;
  if (url->scheme != "http" && url->scheme != "https") std::abort();
  if (url->host.empty() || url->port == 0) std::abort();
  if (url->target.empty() || url->target[0] != '/') std::abort();
  for (const std::string* part : {&url->host, &url->target, &url->userinfo}) {
    for (unsigned char c : *part) {
      if (c <= 0x20 || c == 0x7f) std::abort();
    }
  }
  auto again = tessaline::http::ParseHttpURL(url->to_string());
  if (!again || again->to_string() != url->to_string()) std::abort();
  // The same bytes as a redirect's Location against the address that was parsed; only that
  // resolving and parsing the result never misbehaves matters, not whether it parses.
  auto resolved = tessaline::http::ResolveReference(*url, text);
  (void)tessaline::http::ParseHttpURL(resolved);
  return 0;
}
