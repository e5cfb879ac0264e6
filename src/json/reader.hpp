// The one JSON reader of manifests and of their signed payload: an iterative event reader (no
// recursion on the input's depth), numbers handed over as their literal text, strings with their
// escapes resolved. Every byte that is not part of valid UTF-8 and every \u escape of an unpaired
// surrogate reads as U+FFFD. Its sixteen-bytes-at-a-time loops live with it, in its own source
// file; nothing that reads through it needs to know of them.
#pragma once

#include <rapidjson/error/error.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/byte_order.hpp"

namespace tessaline::json {

// What a reading hands over, one event at a time. Each returns false to stop the reading. The
// texts given are valid during the call only.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  virtual bool Number(std::string_view literal) = 0;
  virtual bool String(std::string_view text) = 0;
  virtual bool Key(std::string_view name) = 0;
  virtual bool StartObject() = 0;
  // `known_order`: the positions of the object's members (0 for the first read) in the order of
  // their keys' bytes, equal keys by position, where another handler of the same reading worked
  // that out (see ended_object_order); else null. It is not checked.
  virtual bool EndObject(const Indices* known_order) = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
  // Right after EndObject: the order of the object's members by their keys' bytes, if this
  // handler worked it out; else null.
  virtual const Indices* ended_object_order() const { return nullptr; }
};

enum class ReadExtent {
  whole_text,   // one value, then nothing but white space
  first_value,  // one value; what follows it is not looked at
};

// A syntax error, or a handler's stop (code kParseErrorTermination).
struct ReadError {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;
  // The reader's own words: "Invalid value. (at byte 3)".
  std::string brief;
  // In the manner of other JSON readers of signed payloads: "invalid character 'x' in literal
  // true (expecting 'e') (offset 3)", "unexpected end of JSON input".
  std::string detailed;
};

// The error at `offset` of `text` (what was read).
ReadError MakeError(rapidjson::ParseErrorCode code, size_t offset, std::string_view text);

// Hands every value of `text` to `handler`. Empty on success.
std::optional<ReadError> Read(std::string_view text, Handler& handler, ReadExtent extent);

// One reading for two handlers: `also` is given every event first, until it returns false (it is
// then given no more, and the reading goes on without it); `handler` is given each event after it,
// each object's end with the order `also` worked out for it, and its false stops the reading.
std::optional<ReadError> Read(std::string_view text, Handler& handler, Handler& also,
                              ReadExtent extent);

// Whether `text` is one well-formed JSON value (numbers within the range of a double), followed by
// nothing but white space up to its end or a NUL byte. Bytes of strings are not checked for UTF-8.
bool IsWellFormed(std::string_view text);

}  // namespace tessaline::json
