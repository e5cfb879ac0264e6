/*
 * Cleans text for two outputs. ForTerminal relies on the shared control escaper, then spells out
 * any raw line feed or tab it left behind. AppendForMarkup copies runs of acceptable characters
 * unchanged and writes U+FFFD in place of each rejected character or invalid sequence; ForMarkup
 * is that append into a fresh string.
 */
#include "report/clean_text.hpp"

#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace tessaline::report {

namespace {

bool markup_safe(char32_t rune) {
  // Below 0x20, only tab, line feed and carriage return are kept; DEL and the C1 range are
  // rejected on the next line.
  if (rune < 0x20) return rune == '\t' || rune == '\n' || rune == '\r';
  if (rune >= 0x7F && rune <= 0x9F) return false;
  return rune != 0xFFFE && rune != 0xFFFF;
}

}  // namespace

std::string ForTerminal(std::string_view text) {
  std::string escaped = util::EscapeControls(text);
  if (escaped.find_first_of("\n\t") == std::string::npos) return escaped;
  std::string out;
  out.reserve(escaped.size() + 8);
  for (char c : escaped) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

void AppendForMarkup(std::string& out, std::string_view text) {
  size_t clean_from = 0;
  // Printable ASCII skips decoding. clean_from marks the start of the pending unchanged run, which
  // is flushed only when a rejected rune is met: "ab\x01c" appends "ab", then U+FFFD, then "c"
  // after the loop.
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
      continue;
    }
    const util::DecodedRune rune = util::DecodeRune(text, pos);
    if (rune.valid && markup_safe(rune.rune)) {
      pos += rune.size;
      continue;
    }
    out.append(text.substr(clean_from, pos - clean_from));
    util::AppendRune(out, util::k_replacement_char);
    // One replacement stands for all rune.size bytes that DecodeRune consumed.
    pos += rune.size;
    clean_from = pos;
  }
  out.append(text.substr(clean_from));
}

std::string ForMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendForMarkup(out, text);
  return out;
}

}  // namespace tessaline::report
