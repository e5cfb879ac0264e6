#include "secrets/record_json.hpp"

#include <rapidjson/error/en.h>

#include <cctype>

namespace tessaline::secrets::record_json {
namespace {

const char* type_name(const rapidjson::Value& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "a boolean";
    case rapidjson::kObjectType:
      return "an object";
    case rapidjson::kArrayType:
      return "a list";
    case rapidjson::kStringType:
      return "a string";
    case rapidjson::kNumberType:
      return "a number";
  }
  return "a value";
}

util::Error wrong_type(std::string_view member, const char* expected,
                       const rapidjson::Value& value) {
  return util::Errorf("{}: expected {}, got {}", member, expected, type_name(value));
}

}  // namespace

util::Result<void> Parse(std::string_view text, rapidjson::Document& document) {
  // Iterative parsing keeps the native stack flat on deeply nested input; the document's pool
  // allocator frees it without walking it.
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    std::string reason = rapidjson::GetParseError_En(document.GetParseError());
    if (!reason.empty()) {
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return util::Failf("invalid JSON at byte {}: {}", document.GetErrorOffset(), reason);
  }
  if (!document.IsObject() && !document.IsNull()) {
    return util::Failf("expected a JSON object, got {}", type_name(document));
  }
  return {};
}

util::Result<void> ReadString(const rapidjson::Value& value, std::string_view member,
                              std::string& out) {
  if (value.IsNull()) return {};
  if (!value.IsString()) return util::Fail(wrong_type(member, "a string", value));
  out.assign(value.GetString(), value.GetStringLength());
  return {};
}

util::Result<void> ReadInt64(const rapidjson::Value& value, std::string_view member, int64_t& out) {
  if (value.IsNull()) return {};
  if (!value.IsInt64()) {
    if (value.IsNumber()) return util::Failf("{}: not an integer in the range of int64", member);
    return util::Fail(wrong_type(member, "an integer", value));
  }
  out = value.GetInt64();
  return {};
}

util::Result<void> ReadTime(const rapidjson::Value& value, std::string_view member,
                            util::Timestamp& out) {
  if (value.IsNull()) return {};
  if (!value.IsString()) return util::Fail(wrong_type(member, "an RFC 3339 time", value));
  auto parsed =
      util::ParseRFC3339Timestamp(std::string_view(value.GetString(), value.GetStringLength()));
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), member));
  out = *parsed;
  return {};
}

}  // namespace tessaline::secrets::record_json
