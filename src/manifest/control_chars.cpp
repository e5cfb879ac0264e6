#include "manifest/control_chars.hpp"

namespace tessaline::manifest {

bool ContainsControlChars(std::string_view text) {
  // Every code point in question is a single byte below 0x80; bytes of multi-byte sequences
  // (valid or not) are all 0x80 or above, and an overlong form of a control character is invalid
  // UTF-8, so it reads as U+FFFD. A byte scan is therefore exact.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

}  // namespace tessaline::manifest
