/*
 * Implements the scalar readers and writers that the header's templates bottom out in, plus the
 * bounded parser whose result DecodeObject and DecodeList pass to ReadValue. Every reader checks
 * the JSON type first. On a mismatch it throws DecodeFailure naming the member path, and those two
 * functions turn that into an error.
 */
#include "ledger/wire_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaline::ledger::wire {

namespace {

// Deeper documents are refused before they are built: no answer of the ledger nests this far, and
// members that no record reads may otherwise hold arbitrary depth.
constexpr int k_max_depth = 64;

}  // namespace

// Integer and unsigned values fall to the default case and read as "a number"; only floating-point
// values are called non-integer.
std::string Describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a text";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::number_float:
      return "a non-integer number";
    default:
      return "a number";
  }
}

void FailType(const std::string& where, std::string_view want, const nlohmann::json& value) {
  throw DecodeFailure(fmt::format("{}: want {}, got {}", where, want, Describe(value)));
}

void ReadValue(const nlohmann::json& value, const std::string& where, std::string& out) {
  if (!value.is_string()) FailType(where, "a text", value);
  out = value.get<std::string>();
}

void ReadValue(const nlohmann::json& value, const std::string& where, bool& out) {
  if (!value.is_boolean()) FailType(where, "a boolean", value);
  out = value.get<bool>();
}

// Unsigned values are checked first because they may exceed int64_t: 9223372036854775808 is
// refused and 9223372036854775807 is kept. Negative integers come through the signed branch, and
// 1.5 fails as "want an integer, got a non-integer number".
void ReadValue(const nlohmann::json& value, const std::string& where, int64_t& out) {
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw DecodeFailure(fmt::format("{}: {} does not fit a 64-bit integer", where, number));
    }
    out = static_cast<int64_t>(number);
    return;
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
    return;
  }
  FailType(where, "an integer", value);
}

// Integers are accepted here too and converted to double.
void ReadValue(const nlohmann::json& value, const std::string& where, double& out) {
  if (!value.is_number()) FailType(where, "a number", value);
  out = value.get<double>();
  // A literal beyond the range of a double, which JSON could not write back.
  if (!std::isfinite(out)) throw DecodeFailure(fmt::format("{}: number out of range", where));
}

// A non-text value fails before parsing; a parse failure reports the parser's message after the
// member path.
void ReadValue(const nlohmann::json& value, const std::string& where, util::Timestamp& out) {
  if (!value.is_string()) FailType(where, "a time text", value);
  auto parsed = util::ParseRFC3339Timestamp(value.get_ref<const std::string&>());
  if (!parsed) throw DecodeFailure(fmt::format("{}: {}", where, parsed.error().message()));
  out = *parsed;
}

void ReadValue(const nlohmann::json& value, const std::string& where, util::ZonedTimestamp& out) {
  if (!value.is_string()) FailType(where, "a time text", value);
  auto parsed = util::ParseRFC3339Zoned(value.get_ref<const std::string&>());
  if (!parsed) throw DecodeFailure(fmt::format("{}: {}", where, parsed.error().message()));
  out = *parsed;
}

nlohmann::ordered_json WriteValue(const std::string& value) { return value; }
nlohmann::ordered_json WriteValue(bool value) { return value; }
nlohmann::ordered_json WriteValue(int64_t value) { return value; }
nlohmann::ordered_json WriteValue(double value) { return value; }
nlohmann::ordered_json WriteValue(const util::Timestamp& value) {
  return util::FormatRFC3339Nano(value);
}
nlohmann::ordered_json WriteValue(const util::ZonedTimestamp& value) {
  return util::FormatRFC3339Nano(value);
}

// Empty or whitespace-only text is refused up front with a fixed message. The callback sees the
// depth of each parse event and throws at 64 levels. DecodeFailure is not a nlohmann exception, so
// it passes the catch below unchanged.
nlohmann::json Parse(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw DecodeFailure("unexpected end of JSON input");
  }
  auto limit_depth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth >= k_max_depth) {
      throw DecodeFailure(fmt::format("JSON nested deeper than {} levels", k_max_depth));
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, limit_depth);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..." without the tag.
    std::string_view message = e.what();
    // Cuts everything up to the first "] " only when the message starts with the library's tag, so
    // other messages stay whole.
    if (auto end = message.find("] ");
        message.starts_with("[json.exception.") && end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
    throw DecodeFailure(std::string(message));
  }
}

}  // namespace tessaline::ledger::wire
