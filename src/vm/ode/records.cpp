/*
 * Reads and writes the control records and the frame header as JSON, driven by one table per
 * record type. Each Members<R> specialization lists, for each field, its key, a pointer to the
 * member, an empty-value rule and a wire form. decode folds decode_member over that tuple to fill
 * a record from a parsed object. encode folds encode_member over it to build an ordered_json whose
 * keys come out in table order. The overloaded read functions check each field's JSON type and
 * range and throw ReadFailure. DecodeRecord catches that together with the parser's exceptions and
 * returns an Error.
 */
#include "vm/ode/records.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <vector>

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

// The text names the key, the JSON type found and the type wanted. For example: "width: cannot
// read string as integer".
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

// Non-negative integers can arrive as JSON unsigned, so those above INT64_MAX are rejected. A
// floating value such as 1.5 is neither unsigned nor integer, so it is a type error.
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

// A negative integer is reported as out of range, without its value. 4294967296 gives "number
// 4294967296 out of range". A float or non-number is a type error.
void read(const json& value, const std::string& where, uint32_t& out) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
    if (value.is_number_integer()) throw ReadFailure(where + ": number out of range");
    wrong_type(where, "unsigned integer", value);
  }
  // Only non-negative values reach this point, so reading them as uint64_t keeps their value.
  const uint64_t v = value.get<uint64_t>();
  if (v > std::numeric_limits<uint32_t>::max()) {
    throw ReadFailure(where + ": number " + value.dump() + " out of range");
  }
  out = static_cast<uint32_t>(v);
}

// How a member with an empty value (text or list) is written.
enum class IfEmpty { Write, Omit, WriteNull };
// How a text member travels: as it is, or its bytes as base64 text.
enum class Wire { Text, Base64 };

// One member of a record: its key, its field, and how it is written.
template <class R, class T>
struct Member {
  // A pointer to the record's member, applied as record.*field for both reading and writing.
  const char* key;
  T R::*field;
  IfEmpty if_empty = IfEmpty::Write;
  Wire wire = Wire::Text;
};

// Deduces R and T from the member pointer, so the tables below never spell out field types.
template <class R, class T>
constexpr Member<R, T> m(const char* key, T R::*field, IfEmpty if_empty = IfEmpty::Write,
                         Wire wire = Wire::Text) {
  return {key, field, if_empty, wire};
}

// The members of each record, in the order they are written. Reading and writing both come from
// these lists.
template <class R>
struct Members;

template <>
struct Members<HelloMessage> {
  using R = HelloMessage;
  // Token and capabilities are left out when empty. The other strings are always written, as ""
  // when empty.
  static constexpr auto list =
      std::tuple(m("client_version", &R::ClientVersion), m("vm_id", &R::VMID),
                 m("token", &R::Token, IfEmpty::Omit), m("profile", &R::Profile),
                 m("capabilities", &R::Capabilities, IfEmpty::Omit));
};

template <>
struct Members<HelloAckMessage> {
  using R = HelloAckMessage;
  static constexpr auto list =
      std::tuple(m("server_version", &R::ServerVersion), m("session_id", &R::SessionID),
                 m("profile", &R::Profile), m("width", &R::Width), m("height", &R::Height),
                 m("capabilities", &R::Capabilities, IfEmpty::Omit));
};

template <>
struct Members<ErrorMessage> {
  using R = ErrorMessage;
  static constexpr auto list =
      std::tuple(m("code", &R::Code), m("message", &R::Message), m("fatal", &R::Fatal));
};

template <>
struct Members<KeyEventMessage> {
  using R = KeyEventMessage;
  // A key with no modifiers writes "modifiers":null, not an empty array.
  static constexpr auto list =
      std::tuple(m("key", &R::Key), m("code", &R::Code), m("down", &R::Down),
                 m("modifiers", &R::Modifiers, IfEmpty::WriteNull));
};

template <>
struct Members<ClipboardMessage> {
  using R = ClipboardMessage;
  // Only the members that are set appear. For example, {Text = "hi"} becomes {"text":"hi"}.
  static constexpr auto list =
      std::tuple(m("text", &R::Text, IfEmpty::Omit), m("mime_type", &R::MimeType, IfEmpty::Omit),
                 m("data", &R::Data, IfEmpty::Omit, Wire::Base64));
};

template <>
struct Members<ResizeMessage> {
  using R = ResizeMessage;
  static constexpr auto list = std::tuple(m("width", &R::Width), m("height", &R::Height));
};

template <>
struct Members<CursorPosMessage> {
  using R = CursorPosMessage;
  static constexpr auto list = std::tuple(m("x", &R::X), m("y", &R::Y));
};

template <>
struct Members<PingMessage> {
  using R = PingMessage;
  static constexpr auto list = std::tuple(m("timestamp", &R::Timestamp));
};

template <>
struct Members<PongMessage> {
  using R = PongMessage;
  static constexpr auto list =
      std::tuple(m("timestamp", &R::Timestamp), m("received_at", &R::ReceivedAt));
};

template <>
struct Members<DisconnectMessage> {
  using R = DisconnectMessage;
  static constexpr auto list = std::tuple(m("reason", &R::Reason));
};

template <>
struct Members<Rect> {
  using R = Rect;
  static constexpr auto list =
      std::tuple(m("x", &R::X), m("y", &R::Y), m("width", &R::Width), m("height", &R::Height));
};

template <>
struct Members<FrameMessage> {
  using R = FrameMessage;
  // dirty_rects holds Rect records, which are read and written as nested objects through their own
  // table.
  static constexpr auto list = std::tuple(
      m("seq", &R::Seq), m("encoder", &R::Encoder), m("width", &R::Width), m("height", &R::Height),
      m("keyframe", &R::Keyframe), m("dirty_rects", &R::DirtyRects, IfEmpty::Omit));
};

// Any type with a Members specialization. This picks the nested-record overloads of read and
// wire_value.
template <class R>
concept Record = requires {
  Members<R>::list;
};

// A nested record (a rectangle in a list): an object read member by member.
template <Record R>
void read(const json& value, const std::string& where, R& out);

// The vector is cleared first, then filled in array order. Each element is checked with a path
// such as "dirty_rects[2]".
template <class T>
void read(const json& value, const std::string& where, std::vector<T>& out) {
  if (!value.is_array()) wrong_type(where, "array", value);
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    T item{};
    // A null element becomes a zero-valued item instead of an error.
    if (!value[i].is_null()) read(value[i], where + "[" + std::to_string(i) + "]", item);
    out.push_back(std::move(item));
  }
}

// Reads member `key` of `object` when present and not null.
template <class T>
void member(const json& object, const char* key, T& out) {
  // A missing or null member leaves out untouched. That is the zero value, because DecodeRecord
  // starts from T{}.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  read(*it, key, out);
}

template <class R, class T>
void decode_member(const json& object, const Member<R, T>& m, R& record) {
  // Checked at compile time so the Base64 branch exists only for string fields. A missing or empty
  // text leaves the field empty. Bad base64 fails as "data: <cause>".
  if constexpr (std::is_same_v<T, std::string>) {
    if (m.wire == Wire::Base64) {
      std::string text;
      member(object, m.key, text);
      if (text.empty()) return;
      auto bytes = util::Base64Decode(text);
      if (!bytes) throw ReadFailure(std::string(m.key) + ": " + bytes.error().message());
      record.*m.field = std::move(*bytes);
      return;
    }
  }
  member(object, m.key, record.*m.field);
}

template <Record R>
void decode(const json& object, R& record) {
  // A comma fold runs the members in table order. The first ReadFailure stops the rest.
  std::apply([&](const auto&... each) { (decode_member(object, each, record), ...); },
             Members<R>::list);
}

template <Record R>
void read(const json& value, const std::string& where, R& out) {
  if (!value.is_object()) wrong_type(where, "object", value);
  decode(value, out);
}

// The top-level payload must be an object. An array fails as "payload: cannot read array as
// object".
const json& object_of(const json& value) {
  if (!value.is_object()) wrong_type("payload", "object", value);
  return value;
}

template <Record R>
ordered_json encode(const R& record);

// As a non-template exact match for std::string, this overload is chosen over the generic ones. It
// is the only place Wire::Base64 takes effect.
ordered_json wire_value(const std::string& text, Wire wire) {
  return wire == Wire::Base64 ? util::Base64Encode(text) : text;
}

// Nested records recurse through encode. Scalars and strings convert to JSON directly.
template <class T>
ordered_json wire_value(const T& value, Wire) {
  if constexpr (Record<T>) {
    return encode(value);
  } else {
    return value;
  }
}

template <class T>
ordered_json wire_value(const std::vector<T>& items, Wire wire) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) out.push_back(wire_value(item, wire));
  return out;
}

template <class R, class T>
void encode_member(ordered_json& object, const Member<R, T>& m, const R& record) {
  const T& value = record.*m.field;
  // Only types with empty(), strings and vectors, follow the empty rules. Integers and booleans
  // are always written, even when zero.
  if constexpr (requires { value.empty(); }) {
    if (value.empty() && m.if_empty == IfEmpty::Omit) return;
    if (value.empty() && m.if_empty == IfEmpty::WriteNull) {
      object[m.key] = nullptr;
      return;
    }
  }
  // Assigning a new key in ordered_json appends it, which keeps the table order in the output.
  object[m.key] = wire_value(value, m.wire);
}

template <Record R>
ordered_json encode(const R& record) {
  ordered_json object = ordered_json::object();
  std::apply([&](const auto&... each) { (encode_member(object, each, record), ...); },
             Members<R>::list);
  return object;
}

std::string compact(const ordered_json& value) { return util::ToCompactJSON(value, false); }

}  // namespace

std::string EncodeJSON(const HelloMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const HelloAckMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const ErrorMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const KeyEventMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const ClipboardMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const ResizeMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const CursorPosMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const PingMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const PongMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const DisconnectMessage& r) { return compact(encode(r)); }
std::string EncodeJSON(const FrameMessage& r) { return compact(encode(r)); }

// Reads `text` as a JSON object into a T; the error is the bare cause ("... at line 1").
template <class T>
util::Result<T> DecodeRecord(std::string_view text) {
  // Starting from T{} means members absent from the text keep their zero values.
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
  // Only this path adds the "failed to unmarshal message" context. DecodeFrameHeader returns the
  // bare cause.
  if (!record) return util::Fail(util::Wrap(record.error(), "failed to unmarshal message"));
  return record;
}

// ParseMessage is defined only in this file, so each record type that callers parse must be
// instantiated here.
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
