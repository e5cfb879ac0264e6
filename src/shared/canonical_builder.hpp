// The canonical JSON form (what manifest signatures cover), built while the fast reader reads:
// no white space, object members sorted by their keys' UTF-16 code units with the later of equal
// keys kept, numbers exactly as written, strings with the minimal escapes. Members are written
// where they come, and an object is put in order when it ends, so no tree of the document is
// built; a string that had no escapes is copied as it stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json_reader.hpp"

namespace tessaline::shared {

// Whether `a` sorts before `b` by UTF-16 code units (both valid UTF-8).
bool utf16_less(std::string_view a, std::string_view b);

// Writes `text` (valid UTF-8) at `out` as a canonical JSON string and returns the end: quotes,
// backslashes and control characters escaped, everything else ("/", U+007F, all non-ASCII
// characters) as it is. `out` must have room for text.size() * 6 + 2 bytes.
char* write_canonical_string(char* out, std::string_view text);

// A handler for json::scan.
class CanonicalBuilder {
 public:
  // `expected_size`: the input's size, which the output does not exceed. `omit` names a member
  // of the top-level object to leave out, with all its occurrences.
  explicit CanonicalBuilder(size_t expected_size,
                            std::optional<std::string_view> omit = std::nullopt);

  bool null() { return value_literal("null"); }
  bool boolean(bool value) { return value_literal(value ? "true" : "false"); }
  bool number(std::string_view literal) { return value_literal(literal); }
  bool string(const json::StringToken& token);
  bool key(const json::StringToken& token);
  bool start_object() { return start(true); }
  bool end_object() { return end(true); }
  bool start_array() { return start(false); }
  bool end_array() { return end(false); }

  // After a complete scan: whether the document was an object, and the canonical text.
  bool root_is_object() const { return m_root_object; }
  std::string take() &&;

 private:
  struct Frame {
    bool object;
    bool empty = true;     // nothing written into it yet
    bool in_order = true;  // object: each key so far sorts after the one before
    size_t start = 0;      // output offset just past the opening bracket
    size_t members = 0;    // object: index of its first member in m_members
  };
  struct Member {
    std::string_view key;
    size_t begin;  // output span of `"key":value`, without separators
    size_t end;
    bool sensitive;  // the key may order differently by UTF-16 than by bytes
  };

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
  void put_string(const json::StringToken& token);
  bool before_value();
  // Inside an omitted member's value: true, and the value ends with this scalar when it is one.
  bool skip_muted_scalar();
  bool value_literal(std::string_view text);
  bool start(bool object);
  bool end(bool object);
  static bool key_less(const Member& a, const Member& b);
  void put_in_order(const Frame& frame);
  static constexpr size_t k_small_object = 16;            // members
  static constexpr size_t k_small_object_text = 1 << 16;  // bytes
  void put_small_in_order(const Frame& frame, const Member* members, size_t count);

  std::string m_out;
  size_t m_length = 0;
  std::optional<std::string> m_omit;
  // While an omitted member's value is being read: 1 + the containers open inside it.
  size_t m_muted = 0;
  bool m_root_object = false;
  std::vector<Frame> m_frames;
  std::vector<Member> m_members;
  std::deque<std::string> m_decoded_keys;  // keys that are not views of the input
  std::vector<size_t> m_order;
  std::string m_scratch;
};

}  // namespace tessaline::shared
