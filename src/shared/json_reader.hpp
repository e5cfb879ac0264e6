// The one JSON reader of manifests and of their signed payload: RapidJSON's iterative SAX reader
// (no recursion on the input's depth), numbers handed over as their literal text, strings with
// their escapes resolved. Every byte that is not part of valid UTF-8 and every \u escape of an
// unpaired surrogate reads as U+FFFD.
#pragma once

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "shared/json_stream_scan.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json_text_repair.hpp"

namespace tessaline::shared::json {

enum class ReadExtent {
  whole_text,   // one value, then nothing but white space
  first_value,  // one value; what follows it is not looked at
};

// A syntax error, or the handler's stop (code kParseErrorTermination).
struct ReadError {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;
  // RapidJSON's own words: "Invalid value. (at byte 3)".
  std::string brief;
  // In the manner of other JSON readers of signed payloads: "invalid character 'x' in literal
  // true (expecting 'e') (offset 3)", "unexpected end of JSON input".
  std::string detailed;
};

// The error at `offset` of `text` (what was read).
ReadError make_error(rapidjson::ParseErrorCode code, size_t offset, std::string_view text);

inline constexpr unsigned k_read_flags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Hands every value of `text` to `handler` (a RapidJSON SAX handler whose RawNumber receives
// every number). Empty on success; a code of kParseErrorTermination means the handler stopped.
// The texts given to the handler are valid during the call only.
template <class Handler>
std::optional<ReadError> read(std::string_view text, Handler& handler, ReadExtent extent) {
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
  if (!result) return make_error(result.Code(), result.Offset(), input);
  // The reader takes a NUL byte for the end of the text.
  if (extent == ReadExtent::whole_text && stream.Tell() != input.size()) {
    return make_error(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell(), input);
  }
  return std::nullopt;
}

}  // namespace tessaline::shared::json
