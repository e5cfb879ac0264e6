/*
 * Encodes and decodes UTF-8 one code point at a time. DecodeRune is the single decoder, and
 * RuneCount and IsValidUTF8 walk the text by advancing the size it reports. AppendRune writes the
 * reverse direction.
 */
#include "util/utf8.hpp"

namespace tessaline::util {

DecodedRune DecodeRune(std::string_view text, size_t pos) {
  // At or past the end, size 0 marks the end of text rather than an invalid byte.
  if (pos >= text.size()) return {k_replacement_char, 0, false};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedRune invalid{k_replacement_char, 1, false};
  size_t need;
  char32_t rune;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 so that overlong forms,
  // surrogates and values above U+10FFFF are refused without decoding them first.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, F5 to FF would exceed U+10FFFF, and 80 to
  // BF are stray continuation bytes, so all of them fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    rune = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  // A sequence cut short by the end of text is one invalid byte, so the caller resumes at the next
  // byte.
  if (pos + need >= text.size()) return invalid;
  for (size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return invalid;
    // Each continuation byte adds six bits. For C3 A9 the rune starts at 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9, with size 2.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, need + 1, true};
}

void AppendRune(std::string& out, char32_t rune) {
  // Values UTF-8 cannot carry are swapped before the length is chosen, so the bytes appended are
  // valid UTF-8 for every input.
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = k_replacement_char;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  // The size is at least 1 whenever pos is inside the text, so the loop always advances.
  for (size_t pos = 0; pos < text.size(); pos += DecodeRune(text, pos).size) ++count;
  return count;
}

bool IsValidUTF8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune r = DecodeRune(text, pos);
    if (!r.valid) return false;
    pos += r.size;
  }
  return true;
}

}  // namespace tessaline::util
