#include "vm/ode/records.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/hex.hpp"
#include "util/json_output.hpp"

namespace tessaline::vm::ode {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown by the readers below only; ParseMessage turns it into an Error.
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void wrong_type(const std::string& where, const char* want, const json& value) {
  throw ReadFailure(where + ": cannot read " + std::string(value.type_name()) + " as " + want);
}

void read(const json& value, const std::string& where, std::string& out) {
  if (!value.is_string()) wrong_type(where, "string", value);
  out = value.get_ref<const std::string&>();
}

void read(const json& value, const std::string& where, bool& out) {
  if (!value.is_boolean()) wrong_type(where, "boolean", value);
  out = value.get<bool>();
}

void read(const json& value, const std::string& where, int64_t& out) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > uint64_t{std::numeric_limits<int64_t>::max()}) {
      throw ReadFailure(where + ": number " + value.dump() + " out of range");
    }
    out = static_cast<int64_t>(v);
  } else if (value.is_number_integer()) {
    out = value.get<int64_t>();
  } else {
    wrong_type(where, "integer", value);
  }
}

void read(const json& value, const std::string& where, uint32_t& out) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
    if (value.is_number_integer()) throw ReadFailure(where + ": number out of range");
    wrong_type(where, "unsigned integer", value);
  }
  const uint64_t v = value.get<uint64_t>();
  if (v > std::numeric_limits<uint32_t>::max()) {
    throw ReadFailure(where + ": number " + value.dump() + " out of range");
  }
  out = static_cast<uint32_t>(v);
}

void read(const json& value, const std::string& where, Rect& out);

template <class T>
void read(const json& value, const std::string& where, std::vector<T>& out) {
  if (!value.is_array()) wrong_type(where, "array", value);
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    T item{};
    if (!value[i].is_null()) read(value[i], where + "[" + std::to_string(i) + "]", item);
    out.push_back(std::move(item));
  }
}

// Reads member `key` of `object` when present and not null.
template <class T>
void member(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  read(*it, key, out);
}

const json& object_of(const json& value) {
  if (!value.is_object()) wrong_type("payload", "object", value);
  return value;
}

void read(const json& value, const std::string& where, Rect& out) {
  if (!value.is_object()) wrong_type(where, "object", value);
  member(value, "x", out.X);
  member(value, "y", out.Y);
  member(value, "width", out.Width);
  member(value, "height", out.Height);
}

void decode(const json& v, HelloMessage& r) {
  member(v, "client_version", r.ClientVersion);
  member(v, "vm_id", r.VMID);
  member(v, "token", r.Token);
  member(v, "profile", r.Profile);
  member(v, "capabilities", r.Capabilities);
}

void decode(const json& v, HelloAckMessage& r) {
  member(v, "server_version", r.ServerVersion);
  member(v, "session_id", r.SessionID);
  member(v, "profile", r.Profile);
  member(v, "width", r.Width);
  member(v, "height", r.Height);
  member(v, "capabilities", r.Capabilities);
}

void decode(const json& v, ErrorMessage& r) {
  member(v, "code", r.Code);
  member(v, "message", r.Message);
  member(v, "fatal", r.Fatal);
}

void decode(const json& v, KeyEventMessage& r) {
  member(v, "key", r.Key);
  member(v, "code", r.Code);
  member(v, "down", r.Down);
  member(v, "modifiers", r.Modifiers);
}

void decode(const json& v, ClipboardMessage& r) {
  member(v, "text", r.Text);
  member(v, "mime_type", r.MimeType);
  std::string data;
  member(v, "data", data);
  if (!data.empty()) {
    auto bytes = util::Base64Decode(data);
    if (!bytes) throw ReadFailure("data: " + bytes.error().message());
    r.Data = std::move(*bytes);
  }
}

void decode(const json& v, ResizeMessage& r) {
  member(v, "width", r.Width);
  member(v, "height", r.Height);
}

void decode(const json& v, CursorPosMessage& r) {
  member(v, "x", r.X);
  member(v, "y", r.Y);
}

void decode(const json& v, PingMessage& r) { member(v, "timestamp", r.Timestamp); }

void decode(const json& v, PongMessage& r) {
  member(v, "timestamp", r.Timestamp);
  member(v, "received_at", r.ReceivedAt);
}

void decode(const json& v, DisconnectMessage& r) { member(v, "reason", r.Reason); }

void decode(const json& v, FrameMessage& r) {
  member(v, "seq", r.Seq);
  member(v, "encoder", r.Encoder);
  member(v, "width", r.Width);
  member(v, "height", r.Height);
  member(v, "keyframe", r.Keyframe);
  member(v, "dirty_rects", r.DirtyRects);
}

ordered_json list(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

std::string compact(const ordered_json& value) { return util::ToCompactJSON(value, false); }

}  // namespace

std::string EncodeJSON(const HelloMessage& r) {
  ordered_json v;
  v["client_version"] = r.ClientVersion;
  v["vm_id"] = r.VMID;
  if (!r.Token.empty()) v["token"] = r.Token;
  v["profile"] = r.Profile;
  if (!r.Capabilities.empty()) v["capabilities"] = list(r.Capabilities);
  return compact(v);
}

std::string EncodeJSON(const HelloAckMessage& r) {
  ordered_json v;
  v["server_version"] = r.ServerVersion;
  v["session_id"] = r.SessionID;
  v["profile"] = r.Profile;
  v["width"] = r.Width;
  v["height"] = r.Height;
  if (!r.Capabilities.empty()) v["capabilities"] = list(r.Capabilities);
  return compact(v);
}

std::string EncodeJSON(const ErrorMessage& r) {
  ordered_json v;
  v["code"] = r.Code;
  v["message"] = r.Message;
  v["fatal"] = r.Fatal;
  return compact(v);
}

std::string EncodeJSON(const KeyEventMessage& r) {
  ordered_json v;
  v["key"] = r.Key;
  v["code"] = r.Code;
  v["down"] = r.Down;
  v["modifiers"] = r.Modifiers.empty() ? ordered_json(nullptr) : list(r.Modifiers);
  return compact(v);
}

std::string EncodeJSON(const ClipboardMessage& r) {
  ordered_json v = ordered_json::object();
  if (!r.Text.empty()) v["text"] = r.Text;
  if (!r.MimeType.empty()) v["mime_type"] = r.MimeType;
  if (!r.Data.empty()) v["data"] = util::Base64Encode(r.Data);
  return compact(v);
}

std::string EncodeJSON(const ResizeMessage& r) {
  ordered_json v;
  v["width"] = r.Width;
  v["height"] = r.Height;
  return compact(v);
}

std::string EncodeJSON(const CursorPosMessage& r) {
  ordered_json v;
  v["x"] = r.X;
  v["y"] = r.Y;
  return compact(v);
}

std::string EncodeJSON(const PingMessage& r) {
  ordered_json v;
  v["timestamp"] = r.Timestamp;
  return compact(v);
}

std::string EncodeJSON(const PongMessage& r) {
  ordered_json v;
  v["timestamp"] = r.Timestamp;
  v["received_at"] = r.ReceivedAt;
  return compact(v);
}

std::string EncodeJSON(const DisconnectMessage& r) {
  ordered_json v;
  v["reason"] = r.Reason;
  return compact(v);
}

std::string EncodeJSON(const FrameMessage& r) {
  ordered_json v;
  v["seq"] = r.Seq;
  v["encoder"] = r.Encoder;
  v["width"] = r.Width;
  v["height"] = r.Height;
  v["keyframe"] = r.Keyframe;
  if (!r.DirtyRects.empty()) {
    ordered_json rects = ordered_json::array();
    for (const Rect& rect : r.DirtyRects) {
      rects.push_back(ordered_json{
          {"x", rect.X}, {"y", rect.Y}, {"width", rect.Width}, {"height", rect.Height}});
    }
    v["dirty_rects"] = std::move(rects);
  }
  return compact(v);
}

// Reads `text` as a JSON object into a T; the error is the bare cause ("... at line 1").
template <class T>
util::Result<T> DecodeRecord(std::string_view text) {
  T record{};
  try {
    // Depth is bounded by the parser's own iterative reading; no record nests deeper than two.
    const json value = json::parse(text.begin(), text.end());
    decode(object_of(value), record);
  } catch (const ReadFailure& failure) {
    return util::Fail(util::Error(failure.what()));
  } catch (const json::exception& failure) {
    return util::Fail(util::Error(failure.what()));
  }
  return record;
}

template <class T>
util::Result<T> ParseMessage(std::string_view payload) {
  auto record = DecodeRecord<T>(payload);
  if (!record) return util::Fail(util::Wrap(record.error(), "failed to unmarshal message"));
  return record;
}

template util::Result<HelloMessage> ParseMessage(std::string_view);
template util::Result<HelloAckMessage> ParseMessage(std::string_view);
template util::Result<ErrorMessage> ParseMessage(std::string_view);
template util::Result<KeyEventMessage> ParseMessage(std::string_view);
template util::Result<ClipboardMessage> ParseMessage(std::string_view);
template util::Result<ResizeMessage> ParseMessage(std::string_view);
template util::Result<CursorPosMessage> ParseMessage(std::string_view);
template util::Result<PingMessage> ParseMessage(std::string_view);
template util::Result<PongMessage> ParseMessage(std::string_view);
template util::Result<DisconnectMessage> ParseMessage(std::string_view);
template util::Result<FrameMessage> ParseMessage(std::string_view);

util::Result<FrameMessage> DecodeFrameHeader(std::string_view text) {
  return DecodeRecord<FrameMessage>(text);
}

}  // namespace tessaline::vm::ode
