/*
 * Turns a ZarudUdoMeta into indented JSON text and back. Encoding uses nlohmann's ordered_json to
 * fix the order of members and leaves out an empty base_ref or owner. Decoding parses the whole
 * text, rejects anything but an object, and then fills each field from its member: read_string
 * handles the four string members, persistent is checked as a boolean on its own, and created_at
 * is read as a string before it is parsed as a timestamp. Parse errors lose nlohmann's bracketed
 * prefix through reason_of, and type errors are worded as "json: cannot unmarshal ..." messages.
 */
#include "vorivev/zarududo_meta.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "util/json_output.hpp"

namespace tessaline::vorivev {

namespace {

using nlohmann::json;

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the reason.
std::string reason_of(const json::exception& err) {
  std::string text = err.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

util::Result<void> read_string(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  // An absent or null member leaves `out` untouched, so the field keeps its default.
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return util::Failf("json: cannot unmarshal {} into field {} of type string", it->type_name(),
                       key);
  }
  out = it->get<std::string>();
  return {};
}

}  // namespace

std::string EncodeZarudUdoMeta(const ZarudUdoMeta& meta) {
  nlohmann::ordered_json out;
  out["name"] = meta.Name;
  out["backend"] = meta.Backend;
  if (!meta.BaseRef.empty()) out["base_ref"] = meta.BaseRef;
  out["persistent"] = meta.Persistent;
  if (!meta.Owner.empty()) out["owner"] = meta.Owner;
  out["created_at"] = util::FormatRFC3339Nano(meta.CreatedAt);
  return util::ToIndentedJSON(out);
}

util::Result<ZarudUdoMeta> DecodeZarudUdoMeta(std::string_view text) {
  json doc;
  try {
    // json::parse runs in strict mode by default, so any text after the one JSON value is a parse
    // error as well.
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& err) {
    return util::Fail(util::Error(reason_of(err)));
  }
  if (!doc.is_object()) {
    return util::Failf("json: cannot unmarshal {} into a zarududo meta object", doc.type_name());
  }
  ZarudUdoMeta meta;
  TRY(read_string(doc, "name", meta.Name));
  TRY(read_string(doc, "backend", meta.Backend));
  TRY(read_string(doc, "base_ref", meta.BaseRef));
  TRY(read_string(doc, "owner", meta.Owner));
  if (const auto it = doc.find("persistent"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      return util::Failf("json: cannot unmarshal {} into field persistent of type bool",
                         it->type_name());
    }
    meta.Persistent = it->get<bool>();
  }
  std::string created;
  // This rejects a created_at that is not a string before the timestamp parse below can be
  // reached.
  TRY(read_string(doc, "created_at", created));
  // An absent or null created_at is the zero instant, as an empty text would not parse.
  if (const auto it = doc.find("created_at"); it != doc.end() && !it->is_null()) {
    TRY_ASSIGN(meta.CreatedAt, util::ParseRFC3339Timestamp(created));
  }
  return meta;
}

}  // namespace tessaline::vorivev
