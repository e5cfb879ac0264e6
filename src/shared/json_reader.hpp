// A fast reader for well-formed JSON, for the common case of large machine-written documents.
//
// It walks the input once and hands each value to a handler as it goes: strings without escapes
// as views of the input, numbers as their literal text. It is deliberately strict and small: at
// anything it does not take on (malformed JSON, invalid UTF-8, unusual numbers, very deep
// nesting, text after the value) it gives up, and the caller reads the input again with a
// complete reader, whose outcome and messages are the ones that count. Whatever it does accept,
// the complete readers accept as well and deliver as the same sequence of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline::shared::json {

// The position of the first byte at or after `pos` that is a double quote, a backslash, below
// 0x20, or (with `stop_at_non_ascii`) at least 0x80; text.size() when there is none. Sixteen or
// eight bytes are examined at a time.
inline size_t find_json_special(std::string_view text, size_t pos, bool stop_at_non_ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (pos + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, control_max), v);  // v <= 0x1F
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    // The sign bits of the bytes are the ones at 0x80 and above.
    const int mask = _mm_movemask_epi8(special) | (stop_at_non_ascii ? _mm_movemask_epi8(v) : 0);
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    pos += 16;
  }
#endif
  constexpr uint64_t k_ones = 0x0101010101010101ULL;
  constexpr uint64_t k_highs = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t v) { return (v - k_ones) & ~v & k_highs; };
  const uint64_t high_mask = stop_at_non_ascii ? k_highs : 0;
  while (pos + 8 <= text.size()) {
    uint64_t v;
    __builtin_memcpy(&v, text.data() + pos, 8);
    const uint64_t special = has_zero(v ^ (k_ones * '"')) | has_zero(v ^ (k_ones * '\\')) |
                             ((v - k_ones * 0x20) & ~v & k_highs) | (v & high_mask);
    // The lowest flagged byte is exact (only bytes above a true hit can be flagged falsely).
    if (special != 0) return pos + static_cast<size_t>(__builtin_ctzll(special)) / 8;
    pos += 8;
  }
  for (; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) return pos;
  }
  return pos;
}

// The character a one-letter escape stands for (`letter` is what follows the backslash), or -1
// for "u" and for letters that are no escape.
inline int escaped_char(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

// The value of the four hexadecimal digits at `pos`, or -1.
inline int32_t hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    int32_t digit;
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

// The character of the \u escape whose four digits start at `pos`, with `end` set past what it
// used, or -1 when the digits are not hexadecimal. A high surrogate directly followed by an
// escaped low surrogate is one character; any other surrogate stands alone for U+FFFD (the escape
// after an unpaired high surrogate is left to be read on its own).
inline int32_t unicode_escape(std::string_view text, size_t pos, size_t& end) {
  const int32_t unit = hex4(text, pos);
  if (unit < 0) return -1;
  end = pos + 4;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && end + 6 <= text.size() && text[end] == '\\' && text[end + 1] == 'u') {
    const int32_t low = hex4(text, end + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      end += 6;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return static_cast<int32_t>(util::k_replacement_char);
}

// A string or object key as read.
struct StringToken {
  std::string_view text;  // the decoded content; valid UTF-8
  // The content is exactly the input between the quotes: it had no escapes (so it holds no quote,
  // backslash or control character either).
  bool verbatim = false;
  // The content may order differently by UTF-16 code units than by bytes: it holds a character
  // from U+E000 up, or it had escapes (which are not looked into).
  bool utf16_sensitive = false;
};

enum class ScanOutcome : uint8_t {
  done,         // one value, and nothing but white space after it; every value delivered
  stopped,      // the handler returned false
  unsupported,  // given up: the input is to be read by a complete reader
};

// Reads `input` and sends its values to `handler`, which has
//   bool null(), boolean(bool), number(std::string_view literal), string(const StringToken&),
//   key(const StringToken&), start_object(), end_object(), start_array(), end_array()
// each returning false to stop. Tokens' views are valid only during the call.
template <class Handler>
ScanOutcome scan(std::string_view input, Handler& handler);

// ---- Implementation
// ------------------------------------------------------------------------------

namespace detail {

template <class Handler>
class Scanner {
 public:
  Scanner(std::string_view input, Handler& handler) : m_in(input), m_handler(handler) {}

  ScanOutcome run() {
    // Sizes are passed on as 32-bit lengths.
    if (m_in.size() > UINT32_MAX) return ScanOutcome::unsupported;
    skip_space();
    for (;;) {
      // A value is expected here.
      switch (peek()) {
        case '{':
          ++m_pos;
          if (!m_handler.start_object()) return ScanOutcome::stopped;
          skip_space();
          if (peek() == '}') {
            ++m_pos;
            if (!m_handler.end_object()) return ScanOutcome::stopped;
            break;
          }
          if (!push(k_object)) return ScanOutcome::unsupported;
          if (!member_key()) return m_outcome;
          continue;
        case '[':
          ++m_pos;
          if (!m_handler.start_array()) return ScanOutcome::stopped;
          skip_space();
          if (peek() == ']') {
            ++m_pos;
            if (!m_handler.end_array()) return ScanOutcome::stopped;
            break;
          }
          if (!push(k_array)) return ScanOutcome::unsupported;
          continue;
        case '"': {
          StringToken token;
          if (!string(token)) return ScanOutcome::unsupported;
          if (!m_handler.string(token)) return ScanOutcome::stopped;
          break;
        }
        case 't':
          if (!literal("true")) return ScanOutcome::unsupported;
          if (!m_handler.boolean(true)) return ScanOutcome::stopped;
          break;
        case 'f':
          if (!literal("false")) return ScanOutcome::unsupported;
          if (!m_handler.boolean(false)) return ScanOutcome::stopped;
          break;
        case 'n':
          if (!literal("null")) return ScanOutcome::unsupported;
          if (!m_handler.null()) return ScanOutcome::stopped;
          break;
        default: {
          std::string_view text;
          if (!number(text)) return ScanOutcome::unsupported;
          if (!m_handler.number(text)) return ScanOutcome::stopped;
          break;
        }
      }
      // After a value: close what ends here, then go on to the next value.
      for (;;) {
        skip_space();
        if (m_depth == 0) {
          return m_pos == m_in.size() ? ScanOutcome::done : ScanOutcome::unsupported;
        }
        const bool in_object = m_stack[m_depth - 1] == k_object;
        const char c = peek();
        if (c == ',') {
          ++m_pos;
          skip_space();
          if (in_object && !member_key()) return m_outcome;
          break;
        }
        if (c != (in_object ? '}' : ']')) return ScanOutcome::unsupported;
        ++m_pos;
        --m_depth;
        if (!(in_object ? m_handler.end_object() : m_handler.end_array())) {
          return ScanOutcome::stopped;
        }
      }
    }
  }

 private:
  static constexpr uint8_t k_object = 1;
  static constexpr uint8_t k_array = 2;
  // Deeper documents are rare and left to the complete readers, which have no such limit.
  static constexpr size_t k_max_depth = 1000;
  // Longer integer parts and exponents are left to the complete readers, which check that the
  // value fits a double.
  static constexpr size_t k_max_integer_digits = 100;
  static constexpr size_t k_max_exponent_digits = 2;

  char peek() const { return m_pos < m_in.size() ? m_in[m_pos] : '\0'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // The hot loops below work on a local position: the member would be written back at every
  // byte, as the compiler must assume that reading a char may alias it.
  void skip_space() {
    const char* const data = m_in.data();
    const size_t n = m_in.size();
    size_t pos = m_pos;
    // Most often there is none at all.
    if (pos<n&& static_cast<unsigned char>(data[pos])> ' ') return;
#if defined(__SSE2__)
    while (pos + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
      if (other != 0) {
        m_pos = pos + static_cast<size_t>(__builtin_ctz(other));
        return;
      }
      pos += 16;
    }
#endif
    // Indentation comes in long runs of spaces.
    while (pos + 8 <= n) {
      uint64_t word;
      __builtin_memcpy(&word, data + pos, 8);
      if (word != 0x2020202020202020ULL) break;
      pos += 8;
    }
    while (pos < n) {
      const char c = data[pos];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos;
    }
    m_pos = pos;
  }

  bool push(uint8_t kind) {
    if (m_depth == k_max_depth) return false;
    m_stack[m_depth++] = kind;
    return true;
  }

  // At the key of a member: reads it, the colon and the space before the value.
  bool member_key() {
    m_outcome = ScanOutcome::unsupported;
    if (peek() != '"') return false;
    StringToken token;
    if (!string(token)) return false;
    if (!m_handler.key(token)) {
      m_outcome = ScanOutcome::stopped;
      return false;
    }
    skip_space();
    if (peek() != ':') return false;
    ++m_pos;
    skip_space();
    return true;
  }

  bool literal(std::string_view word) {
    if (m_in.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }

  bool number(std::string_view& out) {
    const char* const data = m_in.data();
    const size_t n = m_in.size();
    const auto at = [&](size_t i) { return i < n ? data[i] : '\0'; };
    const size_t start = m_pos;
    size_t pos = start;
    if (at(pos) == '-') ++pos;
    if (!is_digit(at(pos))) return false;
    if (at(pos) == '0') {
      ++pos;
    } else {
      const size_t digits = pos;
      while (is_digit(at(pos))) ++pos;
      if (pos - digits > k_max_integer_digits) return false;
    }
    if (at(pos) == '.') {
      ++pos;
      if (!is_digit(at(pos))) return false;
      while (is_digit(at(pos))) ++pos;
    }
    if (at(pos) == 'e' || at(pos) == 'E') {
      ++pos;
      if (at(pos) == '+' || at(pos) == '-') ++pos;
      const size_t digits = pos;
      while (is_digit(at(pos))) ++pos;
      if (pos == digits || pos - digits > k_max_exponent_digits) return false;
    }
    m_pos = pos;
    out = m_in.substr(start, pos - start);
    return true;
  }

  // At the opening quote.
  bool string(StringToken& token) {
    const size_t start = m_pos + 1;
    size_t pos = start;
    bool sensitive = false;
    for (;;) {
      pos = find_json_special(m_in, pos, true);
      if (pos >= m_in.size()) return false;
      const auto c = static_cast<unsigned char>(m_in[pos]);
      if (c == '"') {
        token.text = m_in.substr(start, pos - start);
        token.verbatim = true;
        token.utf16_sensitive = sensitive;
        m_pos = pos + 1;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x80) return false;  // a control character
      const util::DecodedRune rune = util::DecodeRune(m_in, pos);
      if (!rune.valid) return false;
      if (c >= 0xEE) sensitive = true;
      pos += rune.size;
    }
    m_pos = pos;
    m_scratch.assign(m_in.substr(start, m_pos - start));
    for (;;) {
      if (m_pos >= m_in.size()) return false;
      const auto c = static_cast<unsigned char>(m_in[m_pos]);
      if (c == '"') break;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        const size_t run_end = find_json_special(m_in, m_pos, true);
        m_scratch.append(m_in.substr(m_pos, run_end - m_pos));
        m_pos = run_end;
      } else {
        const util::DecodedRune rune = util::DecodeRune(m_in, m_pos);
        if (!rune.valid) return false;
        m_scratch.append(m_in.substr(m_pos, rune.size));
        m_pos += rune.size;
      }
    }
    ++m_pos;
    token.text = m_scratch;
    token.verbatim = false;
    token.utf16_sensitive = true;
    return true;
  }

  // At a backslash.
  bool escape() {
    ++m_pos;
    const char letter = peek();
    if (letter == 'u') {
      size_t end = 0;
      const int32_t rune = unicode_escape(m_in, m_pos + 1, end);
      if (rune < 0) return false;
      util::AppendRune(m_scratch, static_cast<char32_t>(rune));
      m_pos = end;
      return true;
    }
    const int plain = escaped_char(letter);
    if (plain < 0) return false;
    m_scratch.push_back(static_cast<char>(plain));
    ++m_pos;
    return true;
  }

  std::string_view m_in;
  Handler& m_handler;
  size_t m_pos = 0;
  size_t m_depth = 0;
  ScanOutcome m_outcome = ScanOutcome::unsupported;
  uint8_t m_stack[k_max_depth];
  std::string m_scratch;
};

}  // namespace detail

template <class Handler>
ScanOutcome scan(std::string_view input, Handler& handler) {
  return detail::Scanner<Handler>(input, handler).run();
}

}  // namespace tessaline::shared::json
