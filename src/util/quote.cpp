/*
 * Escapes text for messages by decoding it as UTF-8: printable runes stay, others become short or
 * hex escapes, and undecodable bytes become \xNN. All rune-based forms share append_escaped_rune,
 * so a rune is escaped alike everywhere; QuoteBytes works on raw bytes without decoding.
 */
#include "util/quote.hpp"

#include "util/unicode_print.hpp"
#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

constexpr char k_lower_hex[] = "0123456789abcdef";

// Appends `prefix` and `digits` lower-case hex digits, most significant first: 0x7F with 2 digits
// appends 7f.
void append_hex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(k_lower_hex[(value >> shift) & 0xF]);
  }
}

void append_escaped_rune(std::string& out, char32_t rune) {
  // Quote and backslash are printable, so they must be handled before the IsPrint branch or they
  // would be copied bare.
  if (rune == '"' || rune == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
    return;
  }
  if (IsPrint(rune)) {
    AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < ' ' || rune == 0x7F) {
    append_hex(out, "\\x", rune, 2);
  } else if (rune < 0x10000) {
    append_hex(out, "\\u", rune, 4);
  } else {
    append_hex(out, "\\U", rune, 8);
  }
}

std::string join(const std::vector<std::string>& items, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += quoted ? Quote(items[i]) : items[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune r = DecodeRune(text, pos);
    if (!r.valid) {
      // An undecodable position is written as its byte at `pos` in hex, and the scan moves on by
      // the size the decoder reports.
      append_hex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
    } else {
      append_escaped_rune(out, r.rune);
    }
    pos += r.size;
  }
  out.push_back('"');
  return out;
}

std::string QuoteIfNeeded(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune r = DecodeRune(text, pos);
    // Any single invalid or non-printable rune quotes the whole text; empty text has no such rune
    // and comes back empty, without quotes.
    if (!r.valid || !IsPrint(r.rune)) return Quote(text);
    pos += r.size;
  }
  return std::string(text);
}

namespace {

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune r = DecodeRune(text, pos);
    if (!r.valid) {
      append_hex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
    } else if (IsPrint(r.rune) || (r.rune == '\n' && keep_line_feeds) || r.rune == '\t' ||
               r.rune == '"' || r.rune == '\\') {
      // Copies the original bytes, so tab, quotes and backslashes stay raw here although Quote
      // would escape them.
      out.append(text.substr(pos, r.size));
    } else {
      append_escaped_rune(out, r.rune);
    }
    pos += r.size;
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) { return escape_controls(text, true); }

std::string EscapeLine(std::string_view text) { return escape_controls(text, false); }

std::string QuoteList(const std::vector<std::string>& items) { return join(items, true); }

std::string FormatList(const std::vector<std::string>& items) { return join(items, false); }

std::string FormatBool(bool value) { return value ? "true" : "false"; }

std::string QuoteBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) {
      append_hex(out, "\\x", byte, 2);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace tessaline::util
