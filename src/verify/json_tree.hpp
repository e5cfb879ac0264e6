// A read-only JSON value tree made for canonical writing: numbers keep their literal text, string
// escapes are resolved (invalid UTF-8 and lone surrogate escapes become U+FFFD, so every string is
// valid UTF-8), and each object's members are already in canonical order (ascending UTF-16 code
// units) with duplicate keys resolved in favour of the later member.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::verify {

enum class JSONKind : uint8_t {
  null_value,
  true_value,
  false_value,
  number,
  string,
  array,
  object
};

class JSONNode {
 public:
  JSONKind kind() const { return m_kind; }
  // Number: the literal text; string: the decoded content.
  std::string_view text() const { return {m_data, m_size}; }
  // Array: elements; object: members.
  uint32_t count() const { return m_size; }

 private:
  friend class JSONTreeParser;
  friend class JSONTree;
  union {
    const char* m_data;  // number, string
    uint32_t m_begin;    // array: first index into elements; object: into members
  };
  uint32_t m_size = 0;
  JSONKind m_kind = JSONKind::null_value;
};

struct JSONMember {
  std::string_view key;  // decoded key
  uint32_t value;        // index into nodes
};

class JSONTree {
 public:
  const JSONNode& root() const { return m_nodes[m_root]; }
  const JSONNode& node(uint32_t index) const { return m_nodes[index]; }
  const JSONNode& element(const JSONNode& array, uint32_t i) const {
    return m_nodes[m_elements[array.m_begin + i]];
  }
  const JSONMember& member(const JSONNode& object, uint32_t i) const {
    return m_members[object.m_begin + i];
  }

 private:
  friend class JSONTreeParser;
  std::vector<JSONNode> m_nodes;
  std::vector<uint32_t> m_elements;
  std::vector<JSONMember> m_members;
  std::deque<std::string> m_decoded;  // strings that could not be views of the input
  uint32_t m_root = 0;
};

// Parses the first JSON value of `input` (leading white space skipped, anything after the value
// ignored). The tree refers into `input`, which must outlive it. Errors read like
// "invalid character 'x' looking for beginning of value (offset 3)" or
// "unexpected end of JSON input".
util::Result<JSONTree> parse_json_tree(std::string_view input);

// Whether `a` sorts before `b` by UTF-16 code units (both valid UTF-8).
bool utf16_less(std::string_view a, std::string_view b);

// The position of the first byte at or after `pos` that is a double quote, a backslash, below
// 0x20, or (with `stop_at_non_ascii`) at least 0x80; text.size() when there is none. Eight bytes
// are examined at a time.
inline size_t find_json_special(std::string_view text, size_t pos, bool stop_at_non_ascii) {
  constexpr uint64_t k_ones = 0x0101010101010101ULL;
  constexpr uint64_t k_highs = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t v) { return (v - k_ones) & ~v & k_highs; };
  const uint64_t high_mask = stop_at_non_ascii ? k_highs : 0;
  while (pos + 8 <= text.size()) {
    uint64_t v;
    __builtin_memcpy(&v, text.data() + pos, 8);
    const uint64_t special = has_zero(v ^ (k_ones * '"')) | has_zero(v ^ (k_ones * '\\')) |
                             ((v - k_ones * 0x20) & ~v & k_highs) | (v & high_mask);
    // The lowest flagged byte is exact (only bytes above a true hit can be flagged falsely).
    if (special != 0) return pos + static_cast<size_t>(__builtin_ctzll(special)) / 8;
    pos += 8;
  }
  for (; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) return pos;
  }
  return pos;
}

}  // namespace tessaline::verify
