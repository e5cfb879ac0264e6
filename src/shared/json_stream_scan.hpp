// Sixteen bytes at a time for the two loops of RapidJSON's reader that go through most of a
// manifest's bytes, when it reads from a MemoryStream (a text of known length): skipping white
// space between tokens, and copying the characters of a string up to its next quote, backslash or
// control character. RapidJSON does this itself only for NUL-terminated or in-place input; these
// are the same loops, bounded by the end of the text, and leave everything else to the reader.
// Every file that reads with rapidjson::Reader from a MemoryStream includes this header (through
// shared/json_reader.hpp), so that all of them use the same definitions.
#pragma once

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rapidjson {

#if defined(__SSE2__)

template <>
inline void SkipWhitespace(MemoryStream& is) {
  const char* p = is.src_;
  const char* const end = is.end_;
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  // Usually there is no white space, or a single character of it.
  if (p == end || !blank(*p)) return;
  ++p;
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x = _mm_cmpeq_epi8(s, space);
    x = _mm_or_si128(x, _mm_cmpeq_epi8(s, line));
    x = _mm_or_si128(x, _mm_cmpeq_epi8(s, ret));
    x = _mm_or_si128(x, _mm_cmpeq_epi8(s, tab));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(x)) & 0xFFFFu;
    if (other != 0) {
      is.src_ = p + __builtin_ctz(other);
      return;
    }
    p += 16;
  }
  while (p != end && blank(*p)) ++p;
  is.src_ = p;
}

template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    MemoryStream& is, GenericReader<UTF8<>, UTF8<>, CrtAllocator>::StackStream<char>& os) {
  const char* p = is.src_;
  const char* const end = is.end_;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(s, control_max), s);  // s <= 0x1F
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, backslash)), control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) {
      const auto length = static_cast<SizeType>(__builtin_ctz(mask));
      char* q = static_cast<char*>(os.Push(length));
      for (SizeType i = 0; i < length; ++i) q[i] = p[i];
      is.src_ = p + length;
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(os.Push(16)), s);
    p += 16;
  }
  // The last few bytes one at a time, by the reader's own loop.
  is.src_ = p;
}

#endif  // __SSE2__

}  // namespace rapidjson
