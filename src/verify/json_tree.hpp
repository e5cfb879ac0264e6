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

#include "shared/canonical_builder.hpp"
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
using shared::utf16_less;

}  // namespace tessaline::verify
