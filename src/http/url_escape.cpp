/*
 * Percent-escapes bytes for URL paths and queries: each byte is either kept or written as "%" plus
 * two upper-case hex digits by append_escaped, and EncodeQuery joins pairs escaped by QueryEscape.
 */
#include "http/url_escape.hpp"

namespace tessaline::http {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first, then the low four: byte 0x2F becomes "%2F".
  out += k_hex[c >> 4];
  out += k_hex[c & 0x0f];
}

}  // namespace

std::string PathEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep =
        is_unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal "+" is escaped rather than kept, so "a b+c" becomes "a+b%2Bc" and the two stay
      // distinct.
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    // "&" goes before every pair but the first; an empty key still gives "=value".
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace tessaline::http
