#include "http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::http {

using util::Fail;
using util::Failf;
using util::Quote;
using util::Result;
using util::Wrap;

namespace {

std::string environment(const char* lower_name, const char* upper_name) {
  const char* value = std::getenv(lower_name);
  if (value == nullptr || *value == '\0') value = std::getenv(upper_name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string lower_name(std::string_view name) {
  std::string out;
  for (char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first 4), with its family's bit count.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

std::optional<Address> parse_address(std::string_view text) {
  std::string copy(text);
  Address address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.bits = 32;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.bits = 128;
    return address;
  }
  return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// One no_proxy entry against the host; the entry's port has already been matched.
bool entry_names_host(std::string_view entry, std::string_view host) {
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto range = parse_address(entry.substr(0, slash));
    auto address = parse_address(host);
    std::string_view length = entry.substr(slash + 1);
    if (!range || !address || range->bits != address->bits || length.empty()) return false;
    int bits = 0;
    for (char c : length) {
      if (c < '0' || c > '9' || bits > range->bits) return false;
      bits = bits * 10 + (c - '0');
    }
    return bits <= range->bits && same_prefix(*range, *address, bits);
  }
  if (auto entry_address = parse_address(entry)) {
    auto address = parse_address(host);
    return address && address->bits == entry_address->bits &&
           same_prefix(*entry_address, *address, address->bits);
  }
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  while (entry.starts_with('.')) entry.remove_prefix(1);
  std::string name = lower_name(entry);
  std::string target = lower_name(host);
  if (name.empty()) return false;
  if (target == name) return true;
  return target.size() > name.size() && target.ends_with(name) &&
         target[target.size() - name.size() - 1] == '.';
}

}  // namespace

ProxySettings ProxySettingsFromEnvironment() {
  ProxySettings settings;
  settings.http_proxy = environment("http_proxy", "HTTP_PROXY");
  settings.https_proxy = environment("https_proxy", "HTTPS_PROXY");
  settings.no_proxy = environment("no_proxy", "NO_PROXY");
  return settings;
}

bool BypassesProxy(std::string_view no_proxy, std::string_view host, uint16_t port) {
  while (!no_proxy.empty()) {
    size_t comma = no_proxy.find(',');
    std::string_view entry = util::TrimSpace(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A port is split off "name:port", "1.2.3.4:port" and "[v6]:port", never off a bare IPv6
    // address.
    std::optional<unsigned> entry_port;
    if (entry.starts_with('[')) {
      size_t close = entry.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view tail = entry.substr(close + 1);
      entry = entry.substr(1, close - 1);
      if (tail.starts_with(':')) {
        tail.remove_prefix(1);
        unsigned value = 0;
        for (char c : tail) value = value * 10 + static_cast<unsigned>(c - '0');
        entry_port = value;
      }
    } else if (size_t colon = entry.rfind(':');
               colon != std::string_view::npos && entry.find(':') == colon) {
      std::string_view tail = entry.substr(colon + 1);
      bool digits = !tail.empty() && tail.size() <= 5;
      unsigned value = 0;
      for (char c : tail) {
        if (c < '0' || c > '9') digits = false;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (!digits) continue;
      entry_port = value;
      entry = entry.substr(0, colon);
    }
    if (entry_port && *entry_port != port) continue;
    if (entry_names_host(entry, host)) return true;
  }
  return false;
}

Result<std::optional<HttpURL>> ProxyFor(const ProxySettings& settings, const HttpURL& target) {
  std::string_view setting = target.is_https() ? settings.https_proxy : settings.http_proxy;
  setting = util::TrimSpace(setting);
  if (setting.empty()) return std::optional<HttpURL>();
  if (BypassesProxy(settings.no_proxy, target.host, target.port)) return std::optional<HttpURL>();
  std::string address(setting);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  size_t scheme_end = address.find("://");
  std::string scheme = lower_name(address.substr(0, scheme_end));
  if (scheme != "http") return Failf("unsupported proxy scheme {}", Quote(scheme));
  auto proxy = ParseHttpURL(address);
  if (!proxy) return Fail(Wrap(proxy.error(), "invalid proxy address"));
  return std::optional<HttpURL>(std::move(*proxy));
}

}  // namespace tessaline::http
