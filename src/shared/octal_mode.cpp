/*
 * Reads a file mode written as octal text, such as "0755", into its numeric value.
 */
#include <cstdint>
#include <string_view>

#include "shared/manifest.hpp"

namespace tessaline::shared {

uint32_t parseOctalMode(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
    value = value * 8 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so the 64-bit sum never overflows; "37777777777" is the largest
    // text accepted, and one more digit gives 0.
    if (value > UINT32_MAX) return 0;  // does not fit: no mode
  }
  return digits == 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace tessaline::shared
