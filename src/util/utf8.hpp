// UTF-8 decoding with the usual strict rules: overlong forms, surrogates and code points above
// U+10FFFF are invalid, and an invalid sequence counts as one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::util {

inline constexpr char32_t k_replacement_char = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // k_replacement_char when the bytes are not valid UTF-8
  size_t size;    // bytes consumed: 1..4, and 1 for an invalid byte (0 only at the end of text)
  bool valid;
};

// Decodes the code point starting at `text[pos]`.
DecodedRune DecodeRune(std::string_view text, size_t pos);
// Appends the UTF-8 form of `rune` (U+FFFD for surrogates and values above U+10FFFF).
void AppendRune(std::string& out, char32_t rune);
// Number of code points, each invalid byte counting as one.
size_t RuneCount(std::string_view text);
bool IsValidUTF8(std::string_view text);

}  // namespace tessaline::util
