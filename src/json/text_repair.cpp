#include "json/text_repair.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "util/utf8.hpp"

namespace tessaline::json {
namespace {

constexpr uint64_t k_high_bits = 0x8080808080808080ULL;

size_t first_invalid_utf8(std::string_view text, size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = from;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & k_high_bits) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    util::DecodedRune rune = util::DecodeRune(text, i);
    if (!rune.valid) return i;
    i += rune.size;
  }
  return std::string_view::npos;
}

std::string replace_invalid_utf8(std::string_view text, size_t first_bad) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 16);
  out.append(text.substr(0, first_bad));
  size_t i = first_bad;
  while (i < text.size()) {
    size_t bad = first_invalid_utf8(text, i);
    if (bad == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, bad - i));
    util::AppendRune(out, util::k_replacement_char);
    i = bad + 1;  // an invalid sequence counts as one byte
  }
  return out;
}

// The value of the four hexadecimal digits at `pos`, or -1.
int hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The value of the \uXXXX escape at `pos` (which holds the backslash), or -1.
int escape_value(std::string_view text, size_t pos) {
  if (pos + 2 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  return hex4(text, pos + 2);
}

bool is_high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Positions of \u escapes that hold a surrogate without its partner. Escapes are found from each
// backslash, and a whole escape is stepped over, so an escaped backslash before a "u" is not
// taken for an escape.
std::vector<size_t> unpaired_surrogates(std::string_view text) {
  std::vector<size_t> found;
  size_t pos = 0;
  while ((pos = text.find('\\', pos)) != std::string_view::npos) {
    int value = escape_value(text, pos);
    if (value < 0) {
      pos += 2;
      continue;
    }
    if (is_high_surrogate(value) && is_low_surrogate(escape_value(text, pos + 6))) {
      pos += 12;
      continue;
    }
    if (is_high_surrogate(value) || is_low_surrogate(value)) found.push_back(pos);
    pos += 6;
  }
  return found;
}

}  // namespace

std::optional<std::string> RepairJSONText(std::string_view text) {
  std::optional<std::string> out;
  size_t bad = first_invalid_utf8(text, 0);
  if (bad != std::string_view::npos) out = replace_invalid_utf8(text, bad);
  std::string_view current = out ? std::string_view(*out) : text;
  std::vector<size_t> surrogates = unpaired_surrogates(current);
  if (surrogates.empty()) return out;
  if (!out) out = std::string(text);
  for (size_t pos : surrogates) out->replace(pos, 6, "\\ufffd");
  return out;
}

}  // namespace tessaline::json
