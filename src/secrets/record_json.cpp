/*
 * Helpers shared by both record decoders. Parse checks the top-level shape. Each Read function
 * stores one member into an output field only when the value has the right type, so a decoder can
 * call them member by member and stop at the first error.
 */
#include "secrets/record_json.hpp"

#include <limits>

#include "util/json_read.hpp"

namespace tessaline::secrets::record_json {
namespace {

using Json = nlohmann::ordered_json;

util::Error wrong_type(std::string_view member, const char* expected, const Json& value) {
  return util::Errorf("{}: expected {}, got {}", member, expected, util::JSONTypeName(value));
}

}  // namespace

util::Result<Json> Parse(std::string_view text) {
  TRY_ASSIGN(Json document, util::ReadJSON(text));
  // Null is let through so the decoders can return a default record instead of failing.
  if (!document.is_object() && !document.is_null()) {
    return util::Failf("expected a JSON object, got {}", util::JSONTypeName(document));
  }
  return document;
}

util::Result<void> ReadString(const Json& value, std::string_view member, std::string& out) {
  // Null leaves out untouched, so {"name":"a","name":null} still yields "a".
  if (value.is_null()) return {};
  if (!value.is_string()) return util::Fail(wrong_type(member, "a string", value));
  out = value.get_ref<const std::string&>();
  return {};
}

util::Result<void> ReadInt64(const Json& value, std::string_view member, int64_t& out) {
  if (value.is_null()) return {};
  if (!value.is_number()) return util::Fail(wrong_type(member, "an integer", value));
  // Integers without a sign are read as unsigned, those with one as signed; 1.0 and 1e3 and
  // integers beyond the range of uint64 as floating point.
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return {};
  }
  // Reached for negative integers. An unsigned value above the int64 maximum, such as
  // 9223372036854775808, skips both branches and fails.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  return util::Failf("{}: not an integer in the range of int64", member);
}

util::Result<void> ReadTime(const Json& value, std::string_view member, util::Timestamp& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return util::Fail(wrong_type(member, "an RFC 3339 time", value));
  auto parsed = util::ParseRFC3339Timestamp(value.get_ref<const std::string&>());
  // The parser's error gains the member name as a prefix, as in "created_at: ...".
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), member));
  out = *parsed;
  return {};
}

}  // namespace tessaline::secrets::record_json
