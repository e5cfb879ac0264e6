#include "manifest/control_chars.hpp"

#include <cstdint>
#include <cstring>

namespace tessaline::manifest {
namespace {

constexpr uint64_t k_ones = 0x0101010101010101ULL;
constexpr uint64_t k_high = 0x8080808080808080ULL;

// Whether any byte of `word` is below 0x20 or is 0x7F (tab included; the caller looks closer).
bool may_hold_control(uint64_t word) {
  uint64_t below_space = (word - k_ones * 0x20) & ~word & k_high;
  uint64_t del = word ^ (k_ones * 0x7F);
  uint64_t is_del = (del - k_ones) & ~del & k_high;
  return (below_space | is_del) != 0;
}

bool is_control(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

}  // namespace

bool ContainsControlChars(std::string_view text) {
  // Every code point in question is a single byte below 0x80; bytes of multi-byte sequences
  // (valid or not) are all 0x80 or above, and an overlong form of a control character is invalid
  // UTF-8, so it reads as U+FFFD. A byte scan is therefore exact; it looks at eight bytes at once
  // and only at single bytes where a word may hold one.
  const char* p = text.data();
  size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (!may_hold_control(word)) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (is_control(static_cast<unsigned char>(p[k]))) return true;
    }
  }
  for (; i < n; ++i) {
    if (is_control(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

}  // namespace tessaline::manifest
