// The table-driven JSON reading and writing behind the manifest records.
//
// Each record type has one field table (key, member, omission rule) that both directions use, so
// keys, member order and omission rules cannot drift apart. Reading is a SAX handler for the JSON
// reader that keeps one frame per open object or array of the record's own shape and sends every
// value straight into its field; values of any other shape (unknown members, arbitrary metadata)
// are stepped over or copied as text with a counter, so the input's depth never reaches the call
// stack. Every frame and field operation is typed by the record it fills.
//
// Type rules: a value of the wrong JSON type for a known member is an error; null sets the zero
// value; members no table names are skipped. A member that occurs again replaces what the earlier
// copy set, whole, as the canonical form keeps only the later copy: every value starts from its
// zero value, at every depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/byte_order.hpp"
#include "json/reader.hpp"
#include "shared/json_value.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::shared::codec {

class Decoder;

enum class JSONKind : uint8_t { Null, Bool, Number, String, Object, Array };

// One value as it arrives: a scalar, or the start of an object or array.
struct Value {
  JSONKind kind = JSONKind::Null;
  std::string_view text;  // Number: the literal; String: the content
  bool boolean = false;

  bool opens_container() const { return kind == JSONKind::Object || kind == JSONKind::Array; }
};

// Reads the content of one open object or array.
class Frame {
 public:
  virtual ~Frame() = default;
  // A member name (objects only).
  virtual bool key(Decoder&, std::string_view) { return true; }
  // The next member's or element's value; false stops the reading.
  virtual bool value(Decoder& d, const Value& v) = 0;
  // A value of this frame that opened a frame of its own has ended.
  virtual void value_done(Decoder&) {}
  // The object or array ends: true when this frame is done (frames that count nested
  // containers themselves say false until their own one ends).
  virtual bool end(Decoder&) { return true; }
  // This frame's part of the path of the value being read: ".key", "[3]", "[\"k\"]".
  virtual void path(std::string&) const {}
};

class Decoder final : public json::Handler {
 public:
  template <class Root>
  explicit Decoder(Root& root);
  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The reading's events; numbers arrive as their text.
  bool Null() override { return deliver(Value{JSONKind::Null, {}, false}); }
  bool Bool(bool value) override { return deliver(Value{JSONKind::Bool, {}, value}); }
  bool Number(std::string_view literal) override {
    return deliver(Value{JSONKind::Number, literal});
  }
  bool String(std::string_view text) override { return deliver(Value{JSONKind::String, text}); }
  bool Key(std::string_view name) override;
  bool StartObject() override {
    ++m_depth;
    return deliver(Value{JSONKind::Object, {}, false});
  }
  bool EndObject(const json::Indices* known_order) override;
  bool StartArray() override {
    ++m_depth;
    return deliver(Value{JSONKind::Array, {}, false});
  }
  bool EndArray() override { return close(); }

  // Opens the frame that reads the container whose start is being delivered.
  template <class F, class... Args>
  void push(Args&&... args);
  // Steps over the value being delivered (with all it contains).
  bool skip(const Value& v);

  // Errors: each returns false (stop) unless a recoverable region absorbs it.
  bool fail(std::string_view reason);
  bool fail_type(JSONKind got, std::string_view type_name);
  bool fail_number(std::string_view literal, std::string_view type_name);

  // Marks the frame just pushed as a recoverable region: an error inside it is kept apart
  // under `tag`, the rest of its container is skipped and reading goes on.
  void begin_recoverable(int tag);
  void clear_recovered() { m_recovered.reset(); }

  const std::optional<util::Error>& error() const { return m_error; }
  // The size of the text being read (a hint for reserving room).
  size_t text_size() const { return m_text_size; }
  void set_text_size(size_t bytes) { m_text_size = bytes; }
  // While an object ends: the order of its members by their keys' bytes, if another handler of
  // the reading worked it out (see json::Handler::EndObject); unchecked.
  const json::Indices* order_hint() const { return m_order_hint; }
  struct Recovered {
    int tag;
    util::Error error;
  };
  const std::optional<Recovered>& recovered() const { return m_recovered; }

 private:
  // Frames live in storage kept per nesting level, so that opening the many small objects of a
  // file list allocates nothing.
  static constexpr size_t k_slot_size = 1024;
  struct alignas(std::max_align_t) Slot {
    std::byte bytes[k_slot_size];
  };

  Frame& top() { return *m_frames.back(); }
  bool deliver(const Value& v) { return settle(top().value(*this, v)); }
  bool close();
  void pop();
  // After a frame's operation: carries out an unwinding that a recovered error asked for (it
  // waits until the frame that failed has returned).
  bool settle(bool ok);
  std::string path() const;

  std::vector<Frame*> m_frames;
  std::vector<std::unique_ptr<Slot>> m_slots;
  size_t m_depth = 0;  // open JSON containers
  size_t m_text_size = 0;
  const json::Indices* m_order_hint = nullptr;
  size_t m_recover_frame = SIZE_MAX;
  size_t m_recover_depth = 0;
  int m_recover_tag = 0;
  bool m_unwind = false;
  std::optional<util::Error> m_error;
  std::optional<Recovered> m_recovered;
};

template <class F, class... Args>
void Decoder::push(Args&&... args) {
  static_assert(sizeof(F) <= k_slot_size && alignof(F) <= alignof(Slot));
  const size_t level = m_frames.size();
  if (m_slots.size() <= level) m_slots.push_back(std::make_unique<Slot>());
  m_frames.push_back(::new (static_cast<void*>(m_slots[level]->bytes))
                         F(std::forward<Args>(args)...));
}

// ---- Field tables -------------------------------------------------------------------------------

// How one C++ type is read from and written to JSON; specialised below.
template <class T, class Enable = void>
struct Codec;

// One row of a record's field table.
template <class T>
struct Field {
  std::string_view key;
  bool (*read)(Decoder&, T&, const Value&);
  bool (*is_empty)(const T&);             // null for read-only rows
  void (*write)(std::string&, const T&);  // null for read-only rows
  bool omit_empty;
};

template <class T>
class Schema {
 public:
  Schema(const char* name, std::vector<Field<T>> fields)
      : m_name(name), m_fields(std::move(fields)) {
    for (size_t index = 0; index < m_fields.size(); ++index) {
      if (find(m_fields[index].key) != nullptr) continue;
      size_t slot = slot_of(m_fields[index].key);
      while (m_slots[slot] != 0) slot = (slot + 1) % k_slots;
      m_slots[slot] = static_cast<uint8_t>(index + 1);
    }
  }

  const char* name() const { return m_name; }
  const std::vector<Field<T>>& fields() const { return m_fields; }

  // The field of that key (the first, should a table name one twice), or null.
  const Field<T>* find(std::string_view key) const {
    for (size_t slot = slot_of(key); m_slots[slot] != 0; slot = (slot + 1) % k_slots) {
      const Field<T>& f = m_fields[m_slots[slot] - 1];
      if (f.key == key) return &f;
    }
    return nullptr;
  }

 private:
  // Looked up once per member read, so by hash: open addressing over the key's length and end
  // characters, each slot 0 when empty or else a field's index plus one.
  static constexpr size_t k_slots = 64;
  static size_t slot_of(std::string_view key) {
    if (key.empty()) return 0;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return (key.size() * 7 + first * 31 + last * 131) % k_slots;
  }

  const char* m_name;
  std::vector<Field<T>> m_fields;
  uint8_t m_slots[k_slots] = {};
};

// Specialised for every record type: static const Schema<T>& schema().
template <class T>
struct RecordTraits;

template <class T>
concept IsRecord = requires {
  RecordTraits<T>::schema();
};

template <class T>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
  using Record = C;
  using Type = M;
};

// A row read and written with the codec of the member's type, or with `C`.
template <auto Member, class C = Codec<typename MemberTraits<decltype(Member)>::Type>>
Field<typename MemberTraits<decltype(Member)>::Record> MemberField(std::string_view key,
                                                                   bool omit_empty) {
  using R = typename MemberTraits<decltype(Member)>::Record;
  return Field<R>{key, [](Decoder& d, R& r, const Value& v) { return C::read(d, r.*Member, v); },
                  [](const R& r) { return C::is_empty(r.*Member); },
                  [](std::string& out, const R& r) { C::write(out, r.*Member); }, omit_empty};
}

// A row for a member of a member, read only (for records that exist only while decoding).
template <auto Outer, auto Member, class C = Codec<typename MemberTraits<decltype(Member)>::Type>>
Field<typename MemberTraits<decltype(Outer)>::Record> NestedField(std::string_view key) {
  using R = typename MemberTraits<decltype(Outer)>::Record;
  return Field<R>{
      key, [](Decoder& d, R& r, const Value& v) { return C::read(d, (r.*Outer).*Member, v); },
      nullptr, nullptr, true};
}

// A row that is read and dropped (any value), never written.
template <class R>
Field<R> DroppedField(std::string_view key) {
  return Field<R>{key, [](Decoder& d, R&, const Value& v) { return d.skip(v); }, nullptr, nullptr,
                  true};
}

inline constexpr bool k_omit = true;
inline constexpr bool k_always = false;

// ---- Frames of the record shapes ----------------------------------------------------------------

template <class T>
class RecordFrame final : public Frame {
 public:
  explicit RecordFrame(T& target) : m_target(target) {}
  bool key(Decoder&, std::string_view key) override {
    m_field = RecordTraits<T>::schema().find(key);
    return true;
  }
  bool value(Decoder& d, const Value& v) override {
    if (m_field == nullptr) return d.skip(v);
    return m_field->read(d, m_target, v);
  }
  void path(std::string& out) const override {
    if (m_field == nullptr) return;
    if (!out.empty()) out += '.';
    out += m_field->key;
  }

 private:
  T& m_target;
  const Field<T>* m_field = nullptr;
};

template <class E>
class ListFrame final : public Frame {
 public:
  explicit ListFrame(std::vector<E>& target) : m_target(target) {}
  bool value(Decoder& d, const Value& v) override {
    ++m_index;
    return Codec<E>::read(d, m_target.emplace_back(), v);
  }
  void path(std::string& out) const override;

 private:
  std::vector<E>& m_target;
  size_t m_index = 0;  // elements begun
};

void AppendIndexPath(std::string& out, size_t elements_begun);
void AppendKeyPath(std::string& out, const std::string* key);

template <class E>
void ListFrame<E>::path(std::string& out) const {
  AppendIndexPath(out, m_index);
}

// The entry for `key`, fresh: a key seen again starts from the zero value. Keys that arrive in
// order (the usual case for file lists) are appended without a search.
template <class E>
typename std::map<std::string, E>::iterator FreshEntry(std::map<std::string, E>& map,
                                                       std::string_view key) {
  if (map.empty() || std::string_view(std::prev(map.end())->first) < key) {
    return map.emplace_hint(map.end(), std::string(key), E{});
  }
  auto [found, inserted] = map.try_emplace(std::string(key));
  if (!inserted) found->second = E{};
  return found;
}

template <class E>
class MapFrame final : public Frame {
 public:
  explicit MapFrame(std::map<std::string, E>& target) : m_target(target) {}
  bool key(Decoder&, std::string_view key) override {
    m_entry = FreshEntry(m_target, key);
    m_has_entry = true;
    return true;
  }
  bool value(Decoder& d, const Value& v) override { return Codec<E>::read(d, m_entry->second, v); }
  void path(std::string& out) const override {
    if (m_has_entry) AppendKeyPath(out, &m_entry->first);
  }

 private:
  std::map<std::string, E>& m_target;
  typename std::map<std::string, E>::iterator m_entry;
  bool m_has_entry = false;
};

// Steps over a value of any shape, counting the containers inside it.
class SkipFrame final : public Frame {
 public:
  explicit SkipFrame(size_t inner = 0) : m_inner(inner) {}
  bool value(Decoder&, const Value& v) override {
    if (v.opens_container()) ++m_inner;
    return true;
  }
  bool end(Decoder&) override {
    if (m_inner == 0) return true;
    --m_inner;
    return false;
  }

 private:
  size_t m_inner;
};

// Copies a value of any shape as compact JSON text.
class RawFrame final : public Frame {
 public:
  RawFrame(std::string& out, bool object);
  bool key(Decoder&, std::string_view key) override;
  bool value(Decoder&, const Value& v) override;
  bool end(Decoder&) override;

 private:
  static constexpr uint8_t k_object = 1;
  static constexpr uint8_t k_has_element = 2;
  std::string& m_out;
  // One entry per open container, k_object for objects, k_has_element once it has one.
  std::vector<uint8_t> m_open;
};

template <class T>
class RootFrame final : public Frame {
 public:
  explicit RootFrame(T& target) : m_target(target) {}
  bool value(Decoder& d, const Value& v) override { return Codec<T>::read(d, m_target, v); }

 private:
  T& m_target;
};

template <class Root>
Decoder::Decoder(Root& root) {
  m_frames.reserve(16);
  push<RootFrame<Root>>(root);
}

// ---- Codecs -------------------------------------------------------------------------------------

void WriteString(std::string& out, std::string_view text);
void WriteKey(std::string& out, std::string_view key);

template <>
struct Codec<std::string> {
  static bool read(Decoder& d, std::string& t, const Value& v);
  static bool is_empty(const std::string& t) { return t.empty(); }
  static void write(std::string& out, const std::string& t) { WriteString(out, t); }
};

template <class Int>
struct IntegerCodec {
  static bool read(Decoder& d, Int& t, const Value& v);
  static bool is_empty(Int t) { return t == 0; }
  static void write(std::string& out, Int t);
};
template <>
struct Codec<int64_t> : IntegerCodec<int64_t> {};
template <>
struct Codec<uint32_t> : IntegerCodec<uint32_t> {};

template <>
struct Codec<bool> {
  static bool read(Decoder& d, bool& t, const Value& v);
  static bool is_empty(bool t) { return !t; }
  static void write(std::string& out, bool t) { out += t ? "true" : "false"; }
};

template <>
struct Codec<double> {
  static bool read(Decoder& d, double& t, const Value& v);
  static bool is_empty(double t) { return t == 0; }
  static void write(std::string& out, double t);
};

// An RFC 3339 string.
template <>
struct Codec<util::Timestamp> {
  static bool read(Decoder& d, util::Timestamp& t, const Value& v);
  static bool is_empty(const util::Timestamp& t) { return t.is_zero(); }
  static void write(std::string& out, const util::Timestamp& t);
};

// Any JSON value, kept as compact text.
template <>
struct Codec<JSONValue> {
  static bool read(Decoder& d, JSONValue& t, const Value& v);
  static bool is_empty(const JSONValue& t) { return t.text.empty(); }
  static void write(std::string& out, const JSONValue& t) {
    out += t.text.empty() ? std::string_view("null") : std::string_view(t.text);
  }
};

// Writes a record through its field table: members in table order, omitted ones left out.
template <class T>
void WriteRecord(std::string& out, const T& record) {
  out += '{';
  bool first = true;
  for (const Field<T>& f : RecordTraits<T>::schema().fields()) {
    if (f.write == nullptr) continue;
    if (f.omit_empty && f.is_empty(record)) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.key;  // keys are plain ASCII names
    out += "\":";
    f.write(out, record);
  }
  out += '}';
}

// Records: an object read through the record's field table; never empty when written.
template <class T>
struct Codec<T, std::enable_if_t<IsRecord<T>>> {
  static bool read(Decoder& d, T& t, const Value& v) {
    switch (v.kind) {
      case JSONKind::Null:
        t = T{};
        return true;
      case JSONKind::Object:
        t = T{};
        d.push<RecordFrame<T>>(t);
        return true;
      default:
        return d.fail_type(v.kind, RecordTraits<T>::schema().name());
    }
  }
  static bool is_empty(const T&) { return false; }
  static void write(std::string& out, const T& t) { WriteRecord(out, t); }
};

template <class E>
struct Codec<std::vector<E>> {
  static bool read(Decoder& d, std::vector<E>& t, const Value& v) {
    switch (v.kind) {
      case JSONKind::Null:
        t.clear();
        return true;
      case JSONKind::Array:
        t.clear();
        d.push<ListFrame<E>>(t);
        return true;
      default:
        return d.fail_type(v.kind, "list");
    }
  }
  static bool is_empty(const std::vector<E>& t) { return t.empty(); }
  static void write(std::string& out, const std::vector<E>& t) {
    out += '[';
    bool first = true;
    for (const E& item : t) {
      if (!first) out += ',';
      first = false;
      Codec<E>::write(out, item);
    }
    out += ']';
  }
};

template <class E>
struct Codec<std::map<std::string, E>> {
  using Map = std::map<std::string, E>;
  static bool read(Decoder& d, Map& t, const Value& v) {
    switch (v.kind) {
      case JSONKind::Null:
        t.clear();
        return true;
      case JSONKind::Object:
        t.clear();
        d.push<MapFrame<E>>(t);
        return true;
      default:
        return d.fail_type(v.kind, "object");
    }
  }
  static bool is_empty(const Map& t) { return t.empty(); }
  static void write(std::string& out, const Map& t) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : t) {
      if (!first) out += ',';
      first = false;
      WriteKey(out, key);
      Codec<E>::write(out, value);
    }
    out += '}';
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Decoder& d, std::optional<T>& t, const Value& v) {
    if (v.kind == JSONKind::Null) {
      t.reset();
      return true;
    }
    if (v.kind != JSONKind::Object) return d.fail_type(v.kind, RecordTraits<T>::schema().name());
    return Codec<T>::read(d, t.emplace(), v);
  }
  static bool is_empty(const std::optional<T>& t) { return !t.has_value(); }
  static void write(std::string& out, const std::optional<T>& t) {
    if (t) {
      Codec<T>::write(out, *t);
    } else {
      out += "null";
    }
  }
};

// Reads `text` (one JSON value, nothing after it) into `root` through its codec, handing every
// event of the same reading to `also` first when it is given (see json::Read). The outcome of a
// recoverable region is left in the decoder for the caller.
util::Result<void> DecodeText(std::string_view text, Decoder& decoder,
                              json::Handler* also = nullptr);

}  // namespace tessaline::shared::codec
