// The canonical JSON form (what manifest signatures cover), written while the JSON reader reads:
// no white space, object members sorted by their keys' UTF-16 code units with the later of equal
// keys kept, numbers exactly as written, strings with the minimal escapes. Members are written
// where they come and an object is put in order when it ends, so no tree of the document is built
// and nothing recurses on its depth. A large object (a file list) is not moved at all: the order of
// its members is kept beside the text and followed when the text is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/byte_order.hpp"
#include "json/pieced_text.hpp"
#include "json/reader.hpp"
#include "util/error.hpp"
#include "util/huge_pages.hpp"

namespace tessaline::json {

// Whether `a` sorts before `b` by UTF-16 code units (both valid UTF-8).
bool UTF16Less(std::string_view a, std::string_view b);

// A handler of a reading (json::Read).
class CanonicalWriter final : public Handler {
 public:
  // Deeper nesting is refused ("exceeded max depth"), as by the signing side's reader.
  static constexpr size_t k_max_depth = 10000;

  // Objects of more text than `from_bytes`, with members of `member_bytes` or more on average
  // (whose order, eight bytes a member, is small beside them), are put in order without being
  // moved; so are objects that hold such an object. Others are rewritten in order.
  struct InPlace {
    size_t from_bytes = size_t{1} << 16;
    size_t member_bytes = 64;
  };

  // `expected_size`: the input's size, which the output does not exceed. `omit` names a member
  // of the top-level object to leave out, with all its occurrences. `in_place` is for tests,
  // which compare the two ways of ordering on small documents.
  explicit CanonicalWriter(size_t expected_size,
                           std::optional<std::string_view> omit = std::nullopt);
  CanonicalWriter(size_t expected_size, std::optional<std::string_view> omit, InPlace in_place);

  bool Null() override { return literal("null"); }
  bool Bool(bool value) override { return literal(value ? "true" : "false"); }
  bool Number(std::string_view text) override { return literal(text); }
  bool String(std::string_view text) override;
  bool Key(std::string_view key) override;
  bool StartObject() override { return start(true); }
  bool EndObject(const Indices*) override { return end(true); }
  bool StartArray() override { return start(false); }
  bool EndArray() override { return end(false); }

  // Right after EndObject: the positions of the object's members in the order of their keys'
  // bytes (equal keys by position), when the writer worked that out to put a large object in
  // order; else null.
  const Indices* ended_object_order() const override {
    return m_has_ended_order ? &m_ended_order : nullptr;
  }
  // Why the writer stopped the reading, if it did.
  const std::optional<util::Error>& error() const { return m_error; }
  // After a complete read: whether the document was an object, and the canonical text.
  bool root_is_object() const { return m_root_object; }
  PiecedText take() &&;

 private:
  struct Frame {
    bool object;
    bool empty = true;       // nothing written into it yet
    bool in_order = true;    // object: each key so far sorts after the one before
    bool sensitive = false;  // object: some key may order differently by UTF-16 than by bytes
    size_t start = 0;        // output offset just past the opening bracket
    size_t members = 0;      // object: index of its first member in m_members
    size_t keys = 0;         // object: where its keys begin in m_keys
  };
  // Held for every member of every open object (millions for a large file list), so offsets
  // are 32 bits: the output is refused from k_max_output bytes on.
  struct Member {
    uint32_t key;    // offset in the output, or in m_keys when the key was written with escapes
    uint32_t begin;  // output span of `"key":value`, without separators
    uint32_t end;
    uint32_t key_length : 30;
    uint32_t sensitive : 1;  // the key may order differently by UTF-16 than by bytes
    uint32_t escaped : 1;    // the key is in m_keys
  };
  static constexpr size_t k_max_output = size_t{1} << 30;

  char* room(size_t bytes) {
    if (m_length + bytes <= m_out.size()) return m_out.data() + m_length;
    return grow(bytes);
  }
  char* grow(size_t bytes);
  void put(char c) {
    *room(1) = c;
    ++m_length;
  }
  void put(std::string_view text);
  void put_string(std::string_view text);
  void before_value();
  // Inside an omitted member's value: true, and the value ends with this scalar when it is one.
  bool skip_muted_scalar();
  bool literal(std::string_view text);
  bool start(bool object);
  bool end(bool object);
  std::string_view key_of(const Member& m) const {
    return {(m.escaped ? m_keys.data() : m_out.data()) + m.key, m.key_length};
  }
  bool key_less(const Member& a, const Member& b) const;
  void put_in_order(const Frame& frame);
  static constexpr size_t k_small_object = 16;  // members
  void put_small_in_order(const Frame& frame, const Member* members, size_t count);
  template <typename Index>
  void rewrite_in_order(const Frame& frame, const Member* members, const Index* order, size_t kept);
  // Puts m_order (kept members) in order without moving them: records the object as a region.
  void order_in_place(const Frame& frame, const Member* members);
  PiecedText pieces() &&;

  // An object whose members are read in key order where they were written (see InPlace): the
  // member spans in order, with the comma before each one after the first, and the regions
  // inside its members. Only objects without regions inside are ever moved, so a region stays
  // where it was written.
  struct Span {
    uint32_t begin;
    uint32_t end;
  };
  struct Region {
    uint32_t begin;  // just past the opening brace
    uint32_t end;    // at the closing brace
    uint32_t first_span;
    uint32_t spans;
    uint32_t first_inner;  // in m_inner: the regions directly inside, by position
    uint32_t inner;
  };

  std::string m_out;
  size_t m_length = 0;
  InPlace m_in_place;
  std::optional<std::string> m_omit;
  // While an omitted member's value is being read: 1 + the containers open inside it.
  size_t m_muted = 0;
  size_t m_depth = 0;
  bool m_root_object = false;
  std::optional<util::Error> m_error;
  std::vector<Frame> m_frames;
  std::vector<Member, util::HugePageAllocator<Member>> m_members;
  // The keys of the members of the objects still open that were written with escapes; the
  // others are read where they were written (an object is reordered only after its members'
  // keys are no longer needed, and never moves what comes before it).
  std::string m_keys;
  Indices m_order;
  Indices m_ended_order;
  bool m_has_ended_order = false;
  std::string m_scratch;
  std::vector<Region> m_regions;
  std::vector<Span> m_spans;
  std::vector<uint32_t> m_inner;
  // Regions not yet inside another one, by position.
  std::vector<uint32_t> m_outermost;
};

}  // namespace tessaline::json
