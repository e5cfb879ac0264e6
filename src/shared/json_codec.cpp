/*
 * Decodes JSON into typed C++ values and writes records back out, driven by tables of callbacks:
 * each type has a ValueOps saying how it takes a null, bool, number, string, object or array and
 * how it is written, and a RecordSchema maps JSON keys to fields. The Decoder receives rapidjson's
 * parse events and keeps a stack of frames (root, record, map, list, skip, raw); each event goes
 * to the ops of the slot the top frame currently points at. An object or array pushes a frame
 * through on_object/on_array, and its closing pops that frame, running on_end and then the
 * enclosing list's element_done. Errors are prefixed with a path built from the frames; inside a
 * region opened by begin_recoverable, an error is set aside and the rest of that container is
 * skipped, so parsing goes on.
 */
#include "shared/json_codec.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace tessaline::shared::codec {
namespace {

// Names used in type-mismatch messages; the last return is reached only by a value outside the
// enum.
const char* kind_name(JSONKind kind) {
  switch (kind) {
    case JSONKind::Null:
      return "null";
    case JSONKind::Bool:
      return "bool";
    case JSONKind::Number:
      return "number";
    case JSONKind::String:
      return "string";
    case JSONKind::Object:
      return "object";
    case JSONKind::Array:
      return "array";
  }
  return "value";
}

// Bits of each m_raw_stack entry: k_raw_object means keys write the separators, and
// k_raw_has_element means the next element needs a comma before it.
constexpr uint8_t k_raw_object = 1;
constexpr uint8_t k_raw_has_element = 2;

// The whole literal must be consumed, so "1.5" or "1e3" fails for an integer instead of reading 1.
// Out-of-range values fail too, as does "-1" for an unsigned type.
template <class Int>
bool parse_integer(std::string_view literal, Int& out) {
  const char* end = literal.data() + literal.size();
  auto [ptr, ec] = std::from_chars(literal.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Only on_number is set, so a string, bool or container given for an integer fails through
// fail_type. Null stores zero, and zero counts as empty for omit_empty.
template <class Int>
ValueOps integer_ops(const char* name) {
  ValueOps ops;
  ops.type_name = name;
  ops.on_null = [](Decoder&, void* t) {
    *static_cast<Int*>(t) = Int{};
    return true;
  };
  ops.on_number = [](Decoder& d, void* t, std::string_view literal) {
    Int value{};
    if (!parse_integer(literal, value)) return d.fail_number(literal, ops_of<Int>());
    *static_cast<Int*>(t) = value;
    return true;
  };
  ops.is_empty = [](const void* t) { return *static_cast<const Int*>(t) == 0; };
  ops.write = [](std::string& out, const void* t) {
    out += fmt::format_int(*static_cast<const Int*>(t)).str();
  };
  return ops;
}

}  // namespace

// Aborting at half of k_slots keeps at least half of the slots empty. That guarantees find's probe
// loop always reaches an empty slot and ends.
RecordSchema::RecordSchema(const char* name_in, std::vector<FieldDesc> fields_in)
    : name(name_in), fields(std::move(fields_in)) {
  // A table this large would not fit the slots; none comes near.
  if (fields.size() >= k_slots / 2) std::abort();
  for (size_t index = 0; index < fields.size(); ++index) {
    // For a repeated key the first field keeps the slot; later duplicates are never reachable by
    // key.
    if (find(fields[index].key) != nullptr) continue;
    size_t slot = slot_of(fields[index].key);
    while (m_slots[slot] != 0) slot = (slot + 1) % k_slots;
    // Slots hold index + 1 so that 0 can mark an empty slot.
    m_slots[slot] = static_cast<uint8_t>(index + 1);
  }
}

// The hash looks only at the length and the first and last bytes. For "size" it is 4*7 +
// 's'(115)*31 + 'e'(101)*131 = 28 + 3565 + 13231 = 16824, taken mod k_slots. The empty key always
// starts at slot 0.
size_t RecordSchema::slot_of(std::string_view key) {
  if (key.empty()) return 0;
  const auto first = static_cast<unsigned char>(key.front());
  const auto last = static_cast<unsigned char>(key.back());
  return (key.size() * 7 + first * 31 + last * 131) % k_slots;
}

// Linear probing from the key's home slot; the full key is compared, because different keys can
// share a hash.
const FieldDesc* RecordSchema::find(std::string_view key) const {
  for (size_t slot = slot_of(key); m_slots[slot] != 0; slot = (slot + 1) % k_slots) {
    const FieldDesc& f = fields[m_slots[slot] - 1];
    if (f.key == key) return &f;
  }
  return nullptr;
}

// ---- Scalar operations -------------------------------------------------------------------------

ValueOps Codec<std::string>::make() {
  // Only on_string is set, so a number or bool given for a string field is a type error rather
  // than being converted. Null clears the string.
  ValueOps ops;
  ops.type_name = "string";
  ops.on_null = [](Decoder&, void* t) {
    *static_cast<std::string*>(t) = std::string{};
    return true;
  };
  ops.on_string = [](Decoder&, void* t, std::string_view text) {
    static_cast<std::string*>(t)->assign(text);
    return true;
  };
  ops.is_empty = [](const void* t) { return static_cast<const std::string*>(t)->empty(); };
  ops.write = [](std::string& out, const void* t) {
    util::AppendJSONString(out, *static_cast<const std::string*>(t), true);
  };
  return ops;
}

ValueOps Codec<int64_t>::make() { return integer_ops<int64_t>("int64"); }
ValueOps Codec<uint32_t>::make() { return integer_ops<uint32_t>("uint32"); }

ValueOps Codec<bool>::make() {
  ValueOps ops;
  ops.type_name = "bool";
  ops.on_null = [](Decoder&, void* t) {
    *static_cast<bool*>(t) = bool{};
    return true;
  };
  ops.on_bool = [](Decoder&, void* t, bool value) {
    *static_cast<bool*>(t) = value;
    return true;
  };
  ops.is_empty = [](const void* t) { return !*static_cast<const bool*>(t); };
  ops.write = [](std::string& out, const void* t) {
    out += *static_cast<const bool*>(t) ? "true" : "false";
  };
  return ops;
}

ValueOps Codec<double>::make() {
  ValueOps ops;
  ops.type_name = "float64";
  ops.on_null = [](Decoder&, void* t) {
    *static_cast<double*>(t) = double{};
    return true;
  };
  // Receives the literal exactly as it stood in the input (see RawNumber), so no precision is lost
  // before strtod.
  ops.on_number = [](Decoder& d, void* t, std::string_view literal) {
    // strtod reads the full precision and rounds correctly; it needs a terminated copy.
    std::string text(literal);
    // strtod sets errno only on a range error, so it must be cleared first for the ERANGE test
    // below to mean anything.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return d.fail_number(literal, ops_of<double>());
    // An overflow is an error; an underflow reads as the nearest representable value.
    if (errno == ERANGE && std::isinf(value)) return d.fail_number(literal, ops_of<double>());
    *static_cast<double*>(t) = value;
    return true;
  };
  ops.is_empty = [](const void* t) { return *static_cast<const double*>(t) == 0; };
  ops.write = [](std::string& out, const void* t) {
    out += util::FormatJSONFloat(*static_cast<const double*>(t));
  };
  return ops;
}

ValueOps Codec<util::Timestamp>::make() {
  ValueOps ops;
  ops.type_name = "time";
  ops.on_null = [](Decoder&, void* t) {
    *static_cast<util::Timestamp*>(t) = util::Timestamp{};
    return true;
  };
  // The parser's message goes through fail, so it gets the field path prefix like any other error.
  ops.on_string = [](Decoder& d, void* t, std::string_view text) {
    auto parsed = util::ParseRFC3339Timestamp(text);
    if (!parsed) return d.fail(parsed.error().message());
    *static_cast<util::Timestamp*>(t) = *parsed;
    return true;
  };
  ops.is_empty = [](const void* t) { return static_cast<const util::Timestamp*>(t)->is_zero(); };
  ops.write = [](std::string& out, const void* t) {
    out += '"';
    out += util::FormatRFC3339Nano(*static_cast<const util::Timestamp*>(t));
    out += '"';
  };
  return ops;
}

// Keeps any JSON value as its JSON text. Scalars are stored directly, strings are re-escaped, and
// objects and arrays are rebuilt event by event through a raw frame. An empty text is written as
// null.
ValueOps Codec<JSONValue>::make() {
  ValueOps ops;
  ops.type_name = "any";
  ops.on_null = [](Decoder&, void* t) {
    static_cast<JSONValue*>(t)->text = "null";
    return true;
  };
  ops.on_bool = [](Decoder&, void* t, bool value) {
    static_cast<JSONValue*>(t)->text = value ? "true" : "false";
    return true;
  };
  ops.on_number = [](Decoder&, void* t, std::string_view literal) {
    static_cast<JSONValue*>(t)->text.assign(literal);
    return true;
  };
  ops.on_string = [](Decoder&, void* t, std::string_view text) {
    static_cast<JSONValue*>(t)->text = util::EscapeJSONString(text, true);
    return true;
  };
  ops.on_object = [](Decoder& d, void* t) {
    d.push_raw(&static_cast<JSONValue*>(t)->text, true);
    return true;
  };
  ops.on_array = [](Decoder& d, void* t) {
    d.push_raw(&static_cast<JSONValue*>(t)->text, false);
    return true;
  };
  ops.is_empty = [](const void* t) { return static_cast<const JSONValue*>(t)->text.empty(); };
  ops.write = [](std::string& out, const void* t) {
    const std::string& text = static_cast<const JSONValue*>(t)->text;
    out += text.empty() ? std::string_view("null") : std::string_view(text);
  };
  return ops;
}

// Accepts every kind of value and stores nothing. A container pushes a Skip frame, which counts
// its own nesting until the matching close. It is used for unknown record keys and as the default
// target before any key. It has no write.
const ValueOps& skip_ops() {
  static const ValueOps ops = [] {
    ValueOps o;
    o.type_name = "any";
    o.on_null = [](Decoder&, void*) { return true; };
    o.on_bool = [](Decoder&, void*, bool) { return true; };
    o.on_number = [](Decoder&, void*, std::string_view) { return true; };
    o.on_string = [](Decoder&, void*, std::string_view) { return true; };
    o.on_object = [](Decoder& d, void*) {
      d.push_skip();
      return true;
    };
    o.on_array = o.on_object;
    return o;
  }();
  return ops;
}

// ---- Writing -----------------------------------------------------------------------------------

void append_key(std::string& out, std::string_view key) {
  util::AppendJSONString(out, key, true);
  out += ':';
}

// Fields whose ops have no write are never emitted, and omit_empty fields are dropped when
// is_empty reports true. The comma is written only before the second and later emitted fields.
void write_record(std::string& out, const RecordSchema& schema, const void* record) {
  out += '{';
  bool first = true;
  // FieldDesc::member takes a non-const pointer, so the const is cast away here.
  void* rec = const_cast<void*>(record);  // members are only read
  for (const FieldDesc& f : schema.fields) {
    if (!f.ops->write) continue;
    const void* member = f.member(rec);
    if (f.omit_empty && f.ops->is_empty(member)) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.key;  // keys are plain ASCII names
    out += "\":";
    f.ops->write(out, member);
  }
  out += '}';
}

// ---- Decoder -----------------------------------------------------------------------------------

Decoder::Decoder(const ValueOps& root_ops, void* root, void* user) : m_user(user) {
  // The root frame sends the first value to root_ops/root; it is never popped by a closing
  // container of its own.
  m_frames.reserve(16);
  Frame f;
  f.kind = FrameKind::Root;
  f.next_ops = &root_ops;
  f.next_target = root;
  m_frames.push_back(f);
}

// In a list, every value gets a fresh slot from list_slot, and index counts the elements started,
// so index - 1 is the current one. Elsewhere the value goes where the last Key, or the root,
// pointed.
Decoder::Sink Decoder::next_sink() {
  Frame& f = m_frames.back();
  if (f.kind == FrameKind::List) {
    ++f.index;
    return {f.element, f.list_slot(f.target)};
  }
  return {f.next_ops, f.next_target};
}

// A list's element_done runs once each element is complete, whether it was a scalar or a
// container.
void Decoder::after_scalar() {
  Frame& f = m_frames.back();
  if (f.kind == FrameKind::List && f.element_done) f.element_done(*this, f.target);
}

// Popping the frame a recoverable region started on ends that region. After the pop, the closed
// container counts as a finished element of the frame below.
void Decoder::pop() {
  if (m_frames.size() - 1 == m_recover_frame) m_recover_frame = SIZE_MAX;
  if (const Frame& f = m_frames.back(); f.on_end) f.on_end(*this, f.target);
  m_frames.pop_back();
  after_scalar();  // the popped container was an element of the frame below
}

// In a raw object the key has already written the comma; in a raw array a comma goes before every
// element except the first.
void Decoder::raw_value_prefix() {
  uint8_t& state = m_raw_stack.back();
  if (state & k_raw_object) return;  // the key wrote the separator
  if (state & k_raw_has_element) *m_frames.back().raw_out += ',';
  state |= k_raw_has_element;
}

// Every scalar takes the same course: dropped inside a skipped value, written out inside a raw
// one, else handed to the operations of where it goes (`deliver`, false to stop).
template <class WriteRaw, class Deliver>
bool Decoder::scalar(WriteRaw write_raw, Deliver deliver) {
  Frame& f = m_frames.back();
  if (f.kind == FrameKind::Skip) return true;
  if (f.kind == FrameKind::Raw) {
    raw_value_prefix();
    write_raw(*f.raw_out);
    return true;
  }
  // When deliver returns false, parsing stops and after_scalar is not run.
  if (!deliver(next_sink())) return false;
  after_scalar();
  return true;
}

bool Decoder::Null() {
  // A type without on_null accepts null and leaves its value unchanged.
  return scalar([](std::string& out) { out += "null"; },
                [&](const Sink& s) { return !s.ops->on_null || s.ops->on_null(*this, s.target); });
}

bool Decoder::Bool(bool value) {
  return scalar([&](std::string& out) { out += value ? "true" : "false"; },
                [&](const Sink& s) {
                  if (!s.ops->on_bool) return fail_type(JSONKind::Bool, *s.ops);
                  return s.ops->on_bool(*this, s.target, value);
                });
}

// Numbers arrive as their source literal, so each type parses them itself, at full precision and
// with its own range checks.
bool Decoder::RawNumber(const char* text, rapidjson::SizeType length, bool) {
  const std::string_view literal(text, length);
  return scalar([&](std::string& out) { out += literal; },
                [&](const Sink& s) {
                  if (!s.ops->on_number) return fail_type(JSONKind::Number, *s.ops);
                  return s.ops->on_number(*this, s.target, literal);
                });
}

bool Decoder::String(const char* text, rapidjson::SizeType length, bool) {
  const std::string_view value(text, length);
  return scalar([&](std::string& out) { util::AppendJSONString(out, value, true); },
                [&](const Sink& s) {
                  if (!s.ops->on_string) return fail_type(JSONKind::String, *s.ops);
                  return s.ops->on_string(*this, s.target, value);
                });
}

// m_depth counts every open container, including skipped and raw ones; recovery uses it to know
// how many closings remain. Skipped containers only deepen the Skip frame's count, and raw ones
// only push a raw-stack level.
bool Decoder::start_container(bool object) {
  ++m_depth;
  Frame& f = m_frames.back();
  if (f.kind == FrameKind::Skip) {
    ++f.depth;
    return true;
  }
  if (f.kind == FrameKind::Raw) {
    raw_value_prefix();
    *f.raw_out += object ? '{' : '[';
    m_raw_stack.push_back(object ? k_raw_object : 0);
    return true;
  }
  Sink s = next_sink();
  const auto start = object ? s.ops->on_object : s.ops->on_array;
  if (!start) return fail_type(object ? JSONKind::Object : JSONKind::Array, *s.ops);
  return start(*this, s.target);
}

// A Skip frame pops when its count is back to 0, at the close of the container that pushed it. A
// raw frame pops when its outermost bracket closes. Any other frame pops at its container's close.
bool Decoder::end_container(bool object) {
  --m_depth;
  Frame& f = m_frames.back();
  if (f.kind == FrameKind::Skip) {
    if (f.depth == 0) {
      pop();
    } else {
      --f.depth;
    }
    return true;
  }
  if (f.kind == FrameKind::Raw) {
    *f.raw_out += object ? '}' : ']';
    m_raw_stack.pop_back();
    if (m_raw_stack.empty()) pop();
    return true;
  }
  pop();
  return true;
}

// Record keys that are not in the schema go to skip_ops with an empty field_key, so the path
// ignores them. A map key gets its slot from map_slot, which also sets map_key for the path.
bool Decoder::Key(const char* text, rapidjson::SizeType length, bool) {
  std::string_view key(text, length);
  Frame& f = m_frames.back();
  switch (f.kind) {
    case FrameKind::Record: {
      if (const FieldDesc* field = f.schema->find(key)) {
        f.next_ops = field->ops;
        f.next_target = field->member(f.target);
        f.field_key = field->key;
      } else {
        f.next_ops = &skip_ops();
        f.next_target = nullptr;
        f.field_key = {};
      }
      return true;
    }
    case FrameKind::Map:
      f.next_ops = f.element;
      f.next_target = f.map_slot(f.target, key, &f.map_key);
      return true;
    case FrameKind::Raw: {
      uint8_t& state = m_raw_stack.back();
      if (state & k_raw_has_element) *f.raw_out += ',';
      state |= k_raw_has_element;
      util::AppendJSONString(*f.raw_out, key, true);
      *f.raw_out += ':';
      return true;
    }
    default:
      return true;  // Skip
  }
}

void Decoder::push_record(const RecordSchema& schema, void* target) {
  Frame f;
  f.kind = FrameKind::Record;
  f.schema = &schema;
  f.target = target;
  // Until the first key arrives, values have nowhere to go but skip_ops.
  f.next_ops = &skip_ops();
  m_frames.push_back(f);
}

void Decoder::push_map(void* target, const ValueOps& element,
                       void* (*slot)(void*, std::string_view, const std::string**),
                       void (*on_end)(Decoder&, void*)) {
  Frame f;
  f.kind = FrameKind::Map;
  f.target = target;
  f.element = &element;
  f.map_slot = slot;
  f.on_end = on_end;
  f.next_ops = &skip_ops();
  m_frames.push_back(f);
}

void Decoder::push_list(void* target, const ValueOps& element, void* (*slot)(void*),
                        void (*element_done)(Decoder&, void*), void (*on_end)(Decoder&, void*)) {
  Frame f;
  f.kind = FrameKind::List;
  f.target = target;
  f.element = &element;
  f.list_slot = slot;
  f.element_done = element_done;
  f.on_end = on_end;
  m_frames.push_back(f);
}

void Decoder::push_skip() {
  Frame f;
  f.kind = FrameKind::Skip;
  m_frames.push_back(f);
}

// Restarts the output at the opening bracket and the raw stack at one level. Nested containers
// inside add raw-stack levels, not frames.
void Decoder::push_raw(std::string* out, bool object) {
  Frame f;
  f.kind = FrameKind::Raw;
  f.raw_out = out;
  out->assign(1, object ? '{' : '[');
  m_raw_stack.assign(1, object ? k_raw_object : 0);
  m_frames.push_back(f);
}

// Marks the current top frame as the start of the region and records the depth at which its
// container is open.
void Decoder::begin_recoverable(int tag) {
  m_recover_frame = m_frames.size() - 1;
  m_recover_depth = m_depth;
  m_recover_tag = tag;
}

// Record fields are joined with dots, map keys are quoted in brackets, and list elements get their
// 0-based index, for example files["a"].modes[2].
std::string Decoder::path() const {
  std::string out;
  for (const Frame& f : m_frames) {
    switch (f.kind) {
      case FrameKind::Record:
        if (f.field_key.empty()) break;
        if (!out.empty()) out += '.';
        out += f.field_key;
        break;
      case FrameKind::Map:
        if (f.map_key) out += fmt::format("[{}]", util::Quote(*f.map_key));
        break;
      case FrameKind::List:
        if (f.index > 0) out += fmt::format("[{}]", f.index - 1);
        break;
      default:
        break;
    }
  }
  return out;
}

bool Decoder::fail(std::string_view reason) {
  std::string where = path();
  util::Error err(where.empty() ? fmt::format("json: {}", reason)
                                : fmt::format("json: field {}: {}", where, reason));
  // The frames from the region's frame upward are replaced by one Skip frame whose count is the
  // nesting opened since the region began. For example, a region begun at depth 3 that fails at
  // depth 5 gets a count of 2, so the two inner closings and then the region's own closing consume
  // it. Returning true lets the parse continue.
  if (m_recover_frame != SIZE_MAX && m_frames.size() > m_recover_frame) {
    // Keep the error apart and skip what is left of the region's container.
    m_recovered = Recovered{m_recover_tag, std::move(err)};
    m_frames.resize(m_recover_frame);
    Frame skip;
    skip.kind = FrameKind::Skip;
    skip.depth = m_depth - m_recover_depth;
    m_frames.push_back(skip);
    m_recover_frame = SIZE_MAX;
    return true;
  }
  m_error = std::move(err);
  return false;
}

bool Decoder::fail_type(JSONKind got, const ValueOps& want) {
  return fail(
      fmt::format("cannot unmarshal {} into value of type {}", kind_name(got), want.type_name));
}

bool Decoder::fail_number(std::string_view literal, const ValueOps& want) {
  return fail(
      fmt::format("cannot unmarshal number {} into value of type {}", literal, want.type_name));
}

}  // namespace tessaline::shared::codec
