#include "json/reader.hpp"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>

#include "json/string_scan.hpp"
#include "json/text_repair.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The two loops of RapidJSON's reader that go through most of a manifest's bytes, sixteen bytes at
// a time, when it reads from a MemoryStream (a text of known length): skipping white space between
// tokens, and copying the characters of a string up to its next quote, backslash or control
// character. RapidJSON does this itself only for NUL-terminated or in-place input; these are the
// same loops, bounded by the end of the text, and leave everything else to the reader. Every
// reading from a MemoryStream in the program is in this file, so all of them use these
// definitions.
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

#endif  // __SSE2__

template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    MemoryStream& is, GenericReader<UTF8<>, UTF8<>, CrtAllocator>::StackStream<char>& os) {
  const std::string_view rest(is.src_, static_cast<size_t>(is.end_ - is.src_));
  const size_t length = tessaline::json::FindStringSpecial(rest, 0);
  if (length == 0) return;
  std::memcpy(os.Push(static_cast<SizeType>(length)), rest.data(), length);
  is.src_ += length;
}

}  // namespace rapidjson

namespace tessaline::json {
namespace {

std::string describe_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char k_hex[] = "0123456789abcdef";
  return std::string("'\\x") + k_hex[byte >> 4] + k_hex[byte & 0xF] + "'";
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// What RapidJSON reports, said as where the reading stood when the character at the offset (or
// the end of the text) came.
std::string detailed(rapidjson::ParseErrorCode code, size_t offset, std::string_view text) {
  using namespace rapidjson;
  const auto at = [&](size_t pos, std::string_view context) {
    if (pos >= text.size()) return std::string("unexpected end of JSON input");
    return fmt::format("invalid character {} {} (offset {})", describe_char(text[pos]), context,
                       pos);
  };
  switch (code) {
    case kParseErrorDocumentEmpty:
      return at(offset, "looking for beginning of value");
    case kParseErrorDocumentRootNotSingular:
      return at(offset, "after top-level value");
    case kParseErrorValueInvalid: {
      // Inside a literal, after a minus sign, or where a value should begin.
      size_t start = offset;
      while (start > 0 && is_letter(text[start - 1])) --start;
      if (start < offset) {
        const std::string_view word = text[start] == 't'   ? "true"
                                      : text[start] == 'f' ? "false"
                                                           : "null";
        const size_t index = offset - start;
        if (index < word.size()) {
          return at(offset,
                    fmt::format("in literal {} (expecting {})", word, describe_char(word[index])));
        }
      }
      if (offset > 0 && offset <= text.size() && text[offset - 1] == '-') {
        return at(offset, "in numeric literal");
      }
      return at(offset, "looking for beginning of value");
    }
    case kParseErrorObjectMissName:
      return at(offset, "looking for beginning of object key string");
    case kParseErrorObjectMissColon:
      return at(offset, "after object key");
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at(offset, "after object key:value pair");
    case kParseErrorArrayMissCommaOrSquareBracket:
      return at(offset, "after array element");
    case kParseErrorStringUnicodeEscapeInvalidHex: {
      // The offset is that of the backslash; the first character that is not a digit counts.
      size_t pos = offset + 2;
      while (pos < text.size() && pos < offset + 6 && is_hex(text[pos])) ++pos;
      return at(pos, "in \\u hexadecimal character escape");
    }
    case kParseErrorStringUnicodeSurrogateInvalid:
      return at(offset, "in \\u hexadecimal character escape");
    case kParseErrorStringEscapeInvalid:
      // At a backslash: the letter after it; else a control character.
      if (offset < text.size() && text[offset] == '\\') {
        return at(offset + 1, "in string escape code");
      }
      return at(offset, "in string literal");
    case kParseErrorStringMissQuotationMark:
    case kParseErrorStringInvalidEncoding:
      return at(offset, "in string literal");
    case kParseErrorNumberTooBig:
      return fmt::format("number out of range (offset {})", offset);
    case kParseErrorNumberMissFraction:
      return at(offset, "after decimal point in numeric literal");
    case kParseErrorNumberMissExponent:
      return at(offset, "in exponent of numeric literal");
    default:
      return fmt::format("{} (offset {})", GetParseError_En(code), offset);
  }
}

}  // namespace

ReadError MakeError(rapidjson::ParseErrorCode code, size_t offset, std::string_view text) {
  ReadError error;
  error.code = code;
  error.offset = offset;
  if (code == rapidjson::kParseErrorDocumentRootNotSingular) {
    error.brief = fmt::format("invalid character after top-level value (at byte {})", offset);
  } else {
    error.brief = fmt::format("{} (at byte {})", rapidjson::GetParseError_En(code), offset);
  }
  error.detailed = detailed(code, offset, text);
  return error;
}

namespace {

inline constexpr unsigned k_read_flags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The reader's handler for one handler of ours.
class One {
 public:
  explicit One(Handler& handler) : m_handler(handler) {}
  bool Null() { return m_handler.Null(); }
  bool Bool(bool value) { return m_handler.Bool(value); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return m_handler.Number({text, length});
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return m_handler.String({text, length});
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return m_handler.Key({text, length});
  }
  bool StartObject() { return m_handler.StartObject(); }
  bool EndObject(rapidjson::SizeType) { return m_handler.EndObject(nullptr); }
  bool StartArray() { return m_handler.StartArray(); }
  bool EndArray(rapidjson::SizeType) { return m_handler.EndArray(); }

 private:
  Handler& m_handler;
};

// The reader's handler for two of ours (see read).
class Both {
 public:
  Both(Handler& handler, Handler& also) : m_handler(handler), m_also(also) {}
  bool Null() {
    also([&] { return m_also.Null(); });
    return m_handler.Null();
  }
  bool Bool(bool value) {
    also([&] { return m_also.Bool(value); });
    return m_handler.Bool(value);
  }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    also([&] { return m_also.Number({text, length}); });
    return m_handler.Number({text, length});
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    also([&] { return m_also.String({text, length}); });
    return m_handler.String({text, length});
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    also([&] { return m_also.Key({text, length}); });
    return m_handler.Key({text, length});
  }
  bool StartObject() {
    also([&] { return m_also.StartObject(); });
    return m_handler.StartObject();
  }
  bool EndObject(rapidjson::SizeType) {
    also([&] { return m_also.EndObject(nullptr); });
    return m_handler.EndObject(m_also_on ? m_also.ended_object_order() : nullptr);
  }
  bool StartArray() {
    also([&] { return m_also.StartArray(); });
    return m_handler.StartArray();
  }
  bool EndArray(rapidjson::SizeType) {
    also([&] { return m_also.EndArray(); });
    return m_handler.EndArray();
  }

 private:
  template <class Event>
  void also(Event event) {
    if (m_also_on) m_also_on = event();
  }

  Handler& m_handler;
  Handler& m_also;
  bool m_also_on = true;
};

template <class ReaderHandler>
std::optional<ReadError> read_with(std::string_view text, ReaderHandler& handler,
                                   ReadExtent extent) {
  std::optional<std::string> repaired = RepairJSONText(text);
  const std::string_view input = repaired ? std::string_view(*repaired) : text;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(input.data(), input.size());
  rapidjson::ParseResult result;
  if (extent == ReadExtent::first_value) {
    result = reader.Parse<k_read_flags | rapidjson::kParseStopWhenDoneFlag>(stream, handler);
  } else {
    result = reader.Parse<k_read_flags>(stream, handler);
  }
  if (!result) return MakeError(result.Code(), result.Offset(), input);
  // The reader takes a NUL byte for the end of the text.
  if (extent == ReadExtent::whole_text && stream.Tell() != input.size()) {
    return MakeError(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell(), input);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadError> Read(std::string_view text, Handler& handler, ReadExtent extent) {
  One one(handler);
  return read_with(text, one, extent);
}

std::optional<ReadError> Read(std::string_view text, Handler& handler, Handler& also,
                              ReadExtent extent) {
  Both both(handler, also);
  return read_with(text, both, extent);
}

bool IsWellFormed(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  return !reader.Parse<rapidjson::kParseIterativeFlag>(stream, ignore).IsError();
}

}  // namespace tessaline::json
