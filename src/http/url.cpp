/*
 * Parses absolute http and https addresses into HttpURL, prints them back, and resolves redirect
 * references against a parsed base. ParseHttpURL checks the characters first, then the scheme,
 * then the authority (user information, a bracketed IPv6 address or a name, an optional port), and
 * last keeps path and query as the target. The printing methods share one rule: an IPv6 host goes
 * in brackets, and the scheme's default port is left out where authority() is used.
 * ResolveReference returns text only, which still has to go through ParseHttpURL.
 */
#include "http/url.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <vector>

#include "util/quote.hpp"

namespace tessaline::http {

using util::Failf;
using util::Quote;
using util::Result;

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_ipv4(const std::string& host) {
  in_addr address{};
  // inet_pton returns 1 only when the whole text is one address; the converted value is thrown
  // away.
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// Applied after the port is split off at the first ":", so an IPv6 address is only accepted in
// brackets.
bool host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// The scheme of an absolute reference ("https" of "https://x"), or empty when it has none.
std::string_view scheme_of(std::string_view reference) {
  // The first character must be a letter, so "//x" and "1a:b" have no scheme.
  if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return {};
  for (size_t i = 1; i < reference.size(); ++i) {
    char c = reference[i];
    if (c == ':') return reference.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return {};
    }
  }
  // No ":" at all, as in "example.com/x", also means no scheme.
  return {};
}

// "." and ".." segments of an absolute path resolved as a browser does.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  size_t at = 0;
  // The "<=" visits the empty segment after a final "/": "/a/./b/../" keeps ["a", ""] and gives
  // "/a/".
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(at, end - at);
    bool last = end == path.size();
    if (at == 0 && segment.empty()) {
      // The leading slash.
    } else if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      // A ".." above the root is dropped: "/../x" gives "/x".
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out.append(segment);
  }
  // A path that resolves to nothing, such as "/..", becomes "/".
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

}  // namespace

bool HttpURL::host_is_ip() const { return is_ipv4(host) || is_ipv6(host); }

std::string HttpURL::authority() const {
  std::string out = is_ipv6(host) ? "[" + host + "]" : host;
  if (port != (is_https() ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

std::string HttpURL::host_and_port() const {
  return (is_ipv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string HttpURL::to_string() const {
  std::string out = scheme + "://";
  // The user information is printed here but never in authority().
  if (has_userinfo) out += userinfo + "@";
  return out + authority() + target;
}

bool HttpURL::same_origin(const HttpURL& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow the "%": "%41" gives "A", while "%4" and "%zz" are copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<HttpURL> ParseHttpURL(std::string_view url) {
  for (char c : url) {
    // Checked before anything else, so these bytes can reach no field; bytes of 0x80 and above
    // pass here.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Failf("malformed URL: space or control character");
    }
  }
  HttpURL parsed;
  std::string_view scheme = scheme_of(url);
  if (scheme.empty()) return Failf("malformed URL: no scheme");
  for (char c : scheme) parsed.scheme += lower(c);
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return Failf("unsupported URL scheme {}", Quote(parsed.scheme));
  }
  // Skips the scheme and its ":".
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return Failf("malformed URL: no host");
  rest.remove_prefix(2);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" splits, so "a@b@h" gives user information "a@b" and host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parsed.userinfo = std::string(authority.substr(0, at));
    parsed.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Failf("malformed URL: bad host");
    host = authority.substr(1, close - 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return Failf("malformed URL: bad host");
      port = tail.substr(1);
    }
    // The brackets are dropped from the stored host, and what was inside them must be a valid IPv6
    // address.
    if (!is_ipv6(std::string(host))) return Failf("malformed URL: bad host");
  } else {
    // "h:80:1" leaves port "80:1", which the digit test refuses.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : host) {
      if (!host_name_char(c)) return Failf("malformed URL: bad host");
    }
  }
  if (host.empty()) return Failf("malformed URL: no host");
  for (char c : host) parsed.host += lower(c);

  parsed.port = parsed.is_https() ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      // More than five digits fail before the sum can grow large; "65536" passes this test and
      // fails the range check below.
      if (c < '0' || c > '9' || port.size() > 5) {
        return Failf("malformed URL: bad port");
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return Failf("malformed URL: bad port");
    parsed.port = static_cast<uint16_t>(value);
  }

  after = after.substr(0, after.find('#'));
  if (after.empty() || after.front() == '?') parsed.target = "/";
  // Bytes outside ASCII travel percent-encoded.
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (char c : after) {
    auto byte = static_cast<unsigned char>(c);
    // Byte 0xC3 becomes "%C3".
    if (byte >= 0x80) {
      parsed.target += '%';
      parsed.target += k_hex[byte >> 4];
      parsed.target += k_hex[byte & 15];
    } else {
      parsed.target += c;
    }
  }
  return parsed;
}

std::string ResolveReference(const HttpURL& base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  // A reference with its own scheme is returned as it is, with any fragment removed.
  if (!scheme_of(reference).empty()) return std::string(reference);
  if (reference.starts_with("//")) return base.scheme + ":" + std::string(reference);
  std::string origin = base.scheme + "://";
  if (base.has_userinfo) origin += base.userinfo + "@";
  origin += base.authority();
  if (reference.empty()) return origin + base.target;
  std::string_view base_path = std::string_view(base.target).substr(0, base.target.find('?'));
  // A query-only reference keeps the base path and replaces its query.
  if (reference.front() == '?') return origin + std::string(base_path) + std::string(reference);
  size_t query = reference.find('?');
  std::string_view path = reference.substr(0, query);
  std::string_view query_part =
      query == std::string_view::npos ? std::string_view() : reference.substr(query);
  std::string merged;
  // `path` is not empty here, because the empty and "?" cases have already returned.
  if (path.front() == '/') {
    merged = std::string(path);
  } else {
    // The base target always starts with "/", so rfind finds one: base "/a/b?x" with "c/../d"
    // merges to "/a/c/../d" and resolves to "/a/d".
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1));
    merged.append(path);
  }
  return origin + remove_dot_segments(merged) + std::string(query_part);
}

}  // namespace tessaline::http
