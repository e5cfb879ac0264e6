// The table-driven JSON reading and writing behind the manifest records.
//
// Each record type has one field table (key, value operations, member, omission rule) that both
// directions use, so keys, member order and omission rules cannot drift apart. Reading is a
// RapidJSON SAX handler that keeps a stack of frames, one per open JSON container, and sends every
// value straight into its destination field: no generic tree is built.
//
// Type rules: a value of the wrong JSON type for a known member is an error; null sets the zero
// value; members no table names are skipped. A member that occurs again replaces what the earlier
// copy set, whole, as the canonical form keeps only the later copy: every value starts from its
// zero value, at every depth.
#pragma once

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json_value.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::shared::codec {

class Decoder;

enum class JSONKind : uint8_t { Null, Bool, Number, String, Object, Array };

// How one C++ type is read from and written to JSON. A missing reader means that JSON kind is a
// type error for this type (a missing on_null means null is ignored).
struct ValueOps {
  const char* type_name = "";
  bool (*on_null)(Decoder&, void*) = nullptr;
  bool (*on_bool)(Decoder&, void*, bool) = nullptr;
  bool (*on_number)(Decoder&, void*, std::string_view literal) = nullptr;
  bool (*on_string)(Decoder&, void*, std::string_view) = nullptr;
  // Start of an object or array: pushes the frame that reads its content.
  bool (*on_object)(Decoder&, void*) = nullptr;
  bool (*on_array)(Decoder&, void*) = nullptr;
  // Writing; a field whose operations have no writer is read only.
  bool (*is_empty)(const void*) = nullptr;
  void (*write)(std::string&, const void*) = nullptr;
};

struct FieldDesc {
  std::string_view key;
  const ValueOps* ops;
  void* (*member)(void* record);
  bool omit_empty;
};

struct RecordSchema {
  RecordSchema(const char* name, std::vector<FieldDesc> fields);

  const char* name;
  std::vector<FieldDesc> fields;

  // The field of that key (the first, should a table name one twice), or null.
  const FieldDesc* find(std::string_view key) const;

 private:
  // Keys are looked up once per member read, so by hash: open addressing over the key's length
  // and end characters, each slot 0 when empty or else a field's index plus one.
  static constexpr size_t k_slots = 64;
  static size_t slot_of(std::string_view key);
  uint8_t m_slots[k_slots] = {};
};

// Specialised for every record type: static const RecordSchema& schema().
template <class T>
struct RecordTraits;

enum class FrameKind : uint8_t { Root, Record, Map, List, Skip, Raw };

struct Frame {
  FrameKind kind = FrameKind::Root;
  void* target = nullptr;
  const RecordSchema* schema = nullptr;  // Record
  const ValueOps* element = nullptr;     // Map, List
  void* (*map_slot)(void* map, std::string_view key, const std::string** key_out) = nullptr;
  void* (*list_slot)(void* list) = nullptr;              // a fresh element
  void (*element_done)(Decoder&, void* list) = nullptr;  // after each element, when set
  void (*on_end)(Decoder&, void* target) = nullptr;      // when the container ends, when set
  const ValueOps* next_ops = nullptr;  // where the next value goes (Root, Record, Map)
  void* next_target = nullptr;
  std::string_view field_key;  // for error paths
  const std::string* map_key = nullptr;
  size_t index = 0;                // List: elements begun
  size_t depth = 0;                // Skip: containers opened inside
  std::string* raw_out = nullptr;  // Raw
};

class Decoder {
 public:
  Decoder(const ValueOps& root_ops, void* root, void* user = nullptr);

  // RapidJSON handler, used with kParseNumbersAsStringsFlag (numbers arrive as their text).
  bool Null();
  bool Bool(bool value);
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject() { return start_container(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType) { return end_container(true); }
  bool StartArray() { return start_container(false); }
  bool EndArray(rapidjson::SizeType) { return end_container(false); }

  // For value operations.
  void push_record(const RecordSchema& schema, void* target);
  void push_map(void* target, const ValueOps& element,
                void* (*slot)(void*, std::string_view, const std::string**),
                void (*on_end)(Decoder&, void*) = nullptr);
  void push_list(void* target, const ValueOps& element, void* (*slot)(void*),
                 void (*element_done)(Decoder&, void*) = nullptr,
                 void (*on_end)(Decoder&, void*) = nullptr);
  void push_skip();
  // Writes the compact text of the object or array being opened to `out`.
  void push_raw(std::string* out, bool object);
  void* user() const { return m_user; }

  // Errors: each returns false (stop) unless a recoverable region absorbs it.
  bool fail_type(JSONKind got, const ValueOps& want);
  bool fail_number(std::string_view literal, const ValueOps& want);
  bool fail(std::string_view reason);

  // Marks the container just pushed as a recoverable region: an error inside it is kept apart
  // under `tag`, the rest of the container is skipped and reading goes on.
  void begin_recoverable(int tag);
  void clear_recovered() { m_recovered.reset(); }

  const std::optional<util::Error>& error() const { return m_error; }
  struct Recovered {
    int tag;
    util::Error error;
  };
  const std::optional<Recovered>& recovered() const { return m_recovered; }

 private:
  struct Sink {
    const ValueOps* ops;
    void* target;
  };
  Sink next_sink();
  template <class WriteRaw, class Deliver>
  bool scalar(WriteRaw write_raw, Deliver deliver);
  bool start_container(bool object);
  bool end_container(bool object);
  void pop();
  void after_scalar();
  void raw_value_prefix();
  std::string path() const;

  std::vector<Frame> m_frames;
  void* m_user;
  size_t m_depth = 0;  // open JSON containers
  // Raw: one entry per open container, bit 0 set for objects, bit 1 once it has an element.
  std::vector<uint8_t> m_raw_stack;
  size_t m_recover_frame = SIZE_MAX;
  size_t m_recover_depth = 0;
  int m_recover_tag = 0;
  std::optional<util::Error> m_error;
  std::optional<Recovered> m_recovered;
};

// Writes a record through its field table: members in table order, omitted ones left out.
void write_record(std::string& out, const RecordSchema& schema, const void* record);

// Operations that accept any JSON value and drop it.
const ValueOps& skip_ops();

// ---- Operations for each C++ type --------------------------------------------------------------

template <class T>
struct Codec;

template <class T>
const ValueOps& ops_of() {
  static const ValueOps ops = Codec<T>::make();
  return ops;
}

template <>
struct Codec<std::string> {
  static ValueOps make();
};
template <>
struct Codec<int64_t> {
  static ValueOps make();
};
template <>
struct Codec<uint32_t> {
  static ValueOps make();
};
template <>
struct Codec<bool> {
  static ValueOps make();
};
template <>
struct Codec<double> {
  static ValueOps make();
};
// An RFC 3339 string.
template <>
struct Codec<util::Timestamp> {
  static ValueOps make();
};
// Any JSON value, kept as compact text.
template <>
struct Codec<JSONValue> {
  static ValueOps make();
};

// Records: an object read through the record's field table; never empty when written.
template <class T>
struct Codec {
  static ValueOps make() {
    ValueOps ops;
    ops.type_name = RecordTraits<T>::schema().name;
    ops.on_null = [](Decoder&, void* t) {
      *static_cast<T*>(t) = T{};
      return true;
    };
    ops.on_object = [](Decoder& d, void* t) {
      *static_cast<T*>(t) = T{};
      d.push_record(RecordTraits<T>::schema(), t);
      return true;
    };
    ops.is_empty = [](const void*) { return false; };
    ops.write = [](std::string& out, const void* t) {
      write_record(out, RecordTraits<T>::schema(), t);
    };
    return ops;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using Vec = std::vector<T>;
  static ValueOps make() {
    ValueOps ops;
    ops.type_name = "list";
    ops.on_null = [](Decoder&, void* t) {
      static_cast<Vec*>(t)->clear();
      return true;
    };
    ops.on_array = [](Decoder& d, void* t) {
      static_cast<Vec*>(t)->clear();
      d.push_list(t, ops_of<T>(),
                  [](void* v) -> void* { return &static_cast<Vec*>(v)->emplace_back(); });
      return true;
    };
    ops.is_empty = [](const void* t) { return static_cast<const Vec*>(t)->empty(); };
    ops.write = [](std::string& out, const void* t) {
      out += '[';
      bool first = true;
      for (const T& item : *static_cast<const Vec*>(t)) {
        if (!first) out += ',';
        first = false;
        ops_of<T>().write(out, &item);
      }
      out += ']';
    };
    return ops;
  }
};

// Finds or creates the entry for `key`; a key seen again starts from a fresh value. Keys that
// arrive in order (the usual case for file lists) are appended without a search.
template <class T>
void* map_slot(void* m, std::string_view key, const std::string** key_out) {
  auto& map = *static_cast<std::map<std::string, T>*>(m);
  typename std::map<std::string, T>::iterator it;
  if (map.empty() || std::string_view(std::prev(map.end())->first) < key) {
    it = map.emplace_hint(map.end(), std::string(key), T{});
  } else {
    auto [found, inserted] = map.try_emplace(std::string(key));
    if (!inserted) found->second = T{};
    it = found;
  }
  *key_out = &it->first;
  return &it->second;
}

void append_key(std::string& out, std::string_view key);

template <class T>
void write_map(std::string& out, const std::map<std::string, T>& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    append_key(out, key);
    ops_of<T>().write(out, &value);
  }
  out += '}';
}

template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static ValueOps make() {
    ValueOps ops;
    ops.type_name = "object";
    ops.on_null = [](Decoder&, void* t) {
      static_cast<Map*>(t)->clear();
      return true;
    };
    ops.on_object = [](Decoder& d, void* t) {
      static_cast<Map*>(t)->clear();
      d.push_map(t, ops_of<T>(), &map_slot<T>);
      return true;
    };
    ops.is_empty = [](const void* t) { return static_cast<const Map*>(t)->empty(); };
    ops.write = [](std::string& out, const void* t) {
      write_map<T>(out, *static_cast<const Map*>(t));
    };
    return ops;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  using Opt = std::optional<T>;
  static ValueOps make() {
    ValueOps ops;
    ops.type_name = ops_of<T>().type_name;
    ops.on_null = [](Decoder&, void* t) {
      static_cast<Opt*>(t)->reset();
      return true;
    };
    ops.on_object = [](Decoder& d, void* t) {
      auto& opt = *static_cast<Opt*>(t);
      opt.emplace();
      return ops_of<T>().on_object(d, &*opt);
    };
    ops.is_empty = [](const void* t) { return !static_cast<const Opt*>(t)->has_value(); };
    ops.write = [](std::string& out, const void* t) {
      const auto& opt = *static_cast<const Opt*>(t);
      if (opt) {
        ops_of<T>().write(out, &*opt);
      } else {
        out += "null";
      }
    };
    return ops;
  }
};

template <class T>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
  using Record = C;
  using Type = M;
};

// One row of a field table, read and written with the operations of the member's type (or the
// given ones).
template <auto Member>
FieldDesc field(std::string_view key, bool omit_empty,
                const ValueOps* ops = &ops_of<typename MemberTraits<decltype(Member)>::Type>()) {
  using Traits = MemberTraits<decltype(Member)>;
  return FieldDesc{key, ops,
                   [](void* record) -> void* {
                     return &(static_cast<typename Traits::Record*>(record)->*Member);
                   },
                   omit_empty};
}

inline constexpr bool k_omit = true;
inline constexpr bool k_always = false;

}  // namespace tessaline::shared::codec
