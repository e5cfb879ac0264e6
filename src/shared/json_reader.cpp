/*
 * Turns a RapidJSON parse error code and offset into two messages: RapidJSON's own brief text, and
 * a detailed one naming the offending character and what the reader was looking for there. The
 * detailed form is worked out from the bytes around the offset, for instance by backing up over
 * letters to learn which literal was being read.
 */
#include "shared/json_reader.hpp"

#include <fmt/format.h>
#include <rapidjson/error/en.h>

namespace tessaline::shared::json {
namespace {

// A quote becomes '\'', printable ASCII is quoted as it is, and any other byte is shown as two
// lowercase hex digits, so byte 0x0A gives '\x0a'.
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
  // A position at or past the end of the text means the input ran out, so every case reports the
  // end of input there instead of a character.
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
      // Letters just before the offset mean a literal was being read, and its first letter picks
      // the word. For example, in "trux" at offset 3, start is 0, the word is "true" and index 3
      // expects 'e'.
      if (start < offset) {
        const std::string_view word = text[start] == 't'   ? "true"
                                      : text[start] == 'f' ? "false"
                                                           : "null";
        const size_t index = offset - start;
        // If the letters already run past the word's length, the generic messages below are used
        // instead.
        if (index < word.size()) {
          return at(offset,
                    fmt::format("in literal {} (expecting {})", word, describe_char(word[index])));
        }
      }
      // Checking the offset against the size keeps text[offset - 1] within the text.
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
    // No character is named here, since the fault lies in the whole literal.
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

ReadError make_error(rapidjson::ParseErrorCode code, size_t offset, std::string_view text) {
  ReadError error;
  error.code = code;
  error.offset = offset;
  // This code gets its own brief wording, which places the fault after the top-level value.
  if (code == rapidjson::kParseErrorDocumentRootNotSingular) {
    error.brief = fmt::format("invalid character after top-level value (at byte {})", offset);
  } else {
    error.brief = fmt::format("{} (at byte {})", rapidjson::GetParseError_En(code), offset);
  }
  error.detailed = detailed(code, offset, text);
  return error;
}

}  // namespace tessaline::shared::json
