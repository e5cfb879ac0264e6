/*
 * Parses JSON text into a flat tree. Nodes, object members and array elements live in three
 * vectors and refer to each other by 32-bit index. Strings and numbers stay views of the input
 * unless escapes or bad UTF-8 force a decoded copy, so the input must outlive the tree. Children
 * are collected on scratch stacks and copied into the tree as one block when their container
 * closes, so every container's children form a contiguous range. Object members are sorted into
 * canonical key order, with the last of any duplicate keys kept.
 */
#include "verify/json_tree.hpp"

#include <algorithm>
#include <cstring>

#include "shared/huge_pages.hpp"
#include "shared/json_reader.hpp"
#include "util/utf8.hpp"

namespace tessaline::verify {

namespace {

// The same nesting limit as the signing side's decoder, so that deep input fails instead of
// exhausting the stack.
constexpr int k_max_depth = 10000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  // A printable character is shown in quotes, a single quote is escaped, and any other byte is
  // shown in hex; for example, a line feed becomes '\x0a'.
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char k_hex[] = "0123456789abcdef";
  return std::string("'\\x") + k_hex[byte >> 4] + k_hex[byte & 0xF] + "'";
}

}  // namespace

class JSONTreeParser {
 public:
  explicit JSONTreeParser(std::string_view input) : m_in(input) {}

  util::Result<JSONTree> parse() {
    // All offsets and counts in the tree are uint32_t, so larger input cannot be indexed.
    if (m_in.size() > UINT32_MAX) return util::Failf("input of {} bytes is too large", m_in.size());
    // Generous upper estimates: pages of reserved capacity that are never used are never touched,
    // while growing would copy everything already parsed.
    shared::reserve_on_huge_pages(m_tree.m_nodes, m_in.size() / 8 + 4);
    shared::reserve_on_huge_pages(m_tree.m_members, m_in.size() / 16 + 4);
    shared::reserve_on_huge_pages(m_tree.m_elements, m_in.size() / 32 + 4);
    // Members wait here until their object ends; an object of many members (a file list) would
    // otherwise move them to a larger block again and again.
    shared::reserve_on_huge_pages(m_scratch_members, m_in.size() / 64 + 4);
    skip_space();
    uint32_t root = 0;
    if (!parse_value(0, root)) return util::Fail(std::move(m_error));
    m_tree.m_root = root;
    // Moving the tree keeps its views of the input valid, because they point into the caller's
    // buffer.
    return std::move(m_tree);
  }

 private:
  struct PendingMember {
    std::string_view key;
    uint32_t value;
    uint32_t sequence;  // position in the object, to keep the later of equal keys
    bool exact_order;   // the key needs the UTF-16 comparison
  };

  // Canonical key order, then input order.
  static bool member_less(const PendingMember& a, const PendingMember& b) {
    // Equal keys are ordered by position, so the later duplicate sorts last. Keys without
    // characters from U+E000 up compare by bytes, which then matches UTF-16 order; the others need
    // utf16_less.
    const int order = a.key.compare(b.key);
    if (order == 0) return a.sequence < b.sequence;
    if (!a.exact_order && !b.exact_order) return order < 0;
    return utf16_less(a.key, b.key);
  }

  bool fail_char(const char* context) {
    // At the end of input there is no character to describe, so the end-of-input error is reported
    // instead.
    if (m_pos >= m_in.size()) return fail_eof();
    m_error = util::Errorf("invalid character {} {} (offset {})", describe_char(m_in[m_pos]),
                           context, m_pos);
    return false;
  }
  bool fail_eof() {
    m_error = util::Error("unexpected end of JSON input");
    return false;
  }

  void skip_space() {
    while (m_pos < m_in.size() && is_space(m_in[m_pos])) ++m_pos;
  }

  uint32_t add_text_node(JSONKind kind, std::string_view text = {}) {
    // Text nodes use m_data and m_size as a view; containers reuse m_size as their child count,
    // with m_begin indexing the member or element vector.
    JSONNode& node = m_tree.m_nodes.emplace_back();
    node.m_kind = kind;
    node.m_data = text.data();
    node.m_size = static_cast<uint32_t>(text.size());
    return static_cast<uint32_t>(m_tree.m_nodes.size() - 1);
  }

  uint32_t add_container_node(JSONKind kind, uint32_t begin, uint32_t count) {
    JSONNode& node = m_tree.m_nodes.emplace_back();
    node.m_kind = kind;
    node.m_begin = begin;
    node.m_size = count;
    return static_cast<uint32_t>(m_tree.m_nodes.size() - 1);
  }

  bool parse_value(int depth, uint32_t& out) {
    if (m_pos >= m_in.size()) return fail_eof();
    switch (m_in[m_pos]) {
      case '{':
        // Only containers deepen the nesting; scalars never reach the depth check.
        return parse_object(depth + 1, out);
      case '[':
        return parse_array(depth + 1, out);
      case '"': {
        std::string_view text;
        bool exact_order = false;
        if (!parse_string(text, exact_order)) return false;
        out = add_text_node(JSONKind::string, text);
        return true;
      }
      case 't':
        return parse_literal("true", JSONKind::true_value, out);
      case 'f':
        return parse_literal("false", JSONKind::false_value, out);
      case 'n':
        return parse_literal("null", JSONKind::null_value, out);
      default:
        if (m_in[m_pos] == '-' || is_digit(m_in[m_pos])) return parse_number(out);
        return fail_char("looking for beginning of value");
    }
  }

  bool parse_literal(std::string_view word, JSONKind kind, uint32_t& out) {
    // m_pos advances with each matching letter. For example, "tru" at the end of input is an
    // end-of-input error, and "trux" reports 'x' in literal true (expecting 'e').
    for (size_t i = 0; i < word.size(); ++i, ++m_pos) {
      if (m_pos >= m_in.size()) return fail_eof();
      if (m_in[m_pos] != word[i]) {
        const std::string context = std::string("in literal ") + std::string(word) +
                                    " (expecting " + describe_char(word[i]) + ")";
        return fail_char(context.c_str());
      }
    }
    out = add_text_node(kind);
    return true;
  }

  bool parse_number(uint32_t& out) {
    const size_t start = m_pos;
    if (m_in[m_pos] == '-') {
      ++m_pos;
      if (m_pos >= m_in.size()) return fail_eof();
      if (!is_digit(m_in[m_pos])) return fail_char("in numeric literal");
    }
    // A leading zero takes no further digits: in "[01]" the number is "0", and the caller then
    // rejects '1' as "after array element".
    if (m_in[m_pos] == '0') {
      ++m_pos;
    } else {
      while (m_pos < m_in.size() && is_digit(m_in[m_pos])) ++m_pos;
    }
    if (m_pos < m_in.size() && m_in[m_pos] == '.') {
      ++m_pos;
      if (m_pos >= m_in.size()) return fail_eof();
      if (!is_digit(m_in[m_pos])) return fail_char("after decimal point in numeric literal");
      while (m_pos < m_in.size() && is_digit(m_in[m_pos])) ++m_pos;
    }
    if (m_pos < m_in.size() && (m_in[m_pos] == 'e' || m_in[m_pos] == 'E')) {
      ++m_pos;
      if (m_pos < m_in.size() && (m_in[m_pos] == '+' || m_in[m_pos] == '-')) ++m_pos;
      if (m_pos >= m_in.size()) return fail_eof();
      if (!is_digit(m_in[m_pos])) return fail_char("in exponent of numeric literal");
      while (m_pos < m_in.size() && is_digit(m_in[m_pos])) ++m_pos;
    }
    // The number's text is kept exactly as written and is not converted.
    out = add_text_node(JSONKind::number, m_in.substr(start, m_pos - start));
    return true;
  }

  // At the opening quote. Strings without escapes and with valid UTF-8 stay views of the input;
  // the others are decoded into storage owned by the tree. `exact_order` tells whether the text
  // holds a character from U+E000 up, the only ones whose UTF-16 order differs from byte order.
  bool parse_string(std::string_view& out, bool& exact_order) {
    const size_t start = ++m_pos;
    exact_order = false;
    while (m_pos < m_in.size()) {
      m_pos = shared::json::find_json_special(m_in, m_pos, true);
      if (m_pos >= m_in.size()) break;
      const auto c = static_cast<unsigned char>(m_in[m_pos]);
      if (c == '"') {
        out = m_in.substr(start, m_pos - start);
        ++m_pos;
        return true;
      }
      if (c < 0x80) break;  // a backslash or a control character
      const util::DecodedRune rune = util::DecodeRune(m_in, m_pos);
      if (!rune.valid) break;
      // Lead bytes 0xEE and above begin U+E000 and later characters. This includes those above
      // U+FFFF, which UTF-16 writes as surrogates and so orders below U+E000.
      if (c >= 0xEE) exact_order = true;
      m_pos += rune.size;
    }
    // Reached when the input ends before the closing quote.
    if (m_pos >= m_in.size()) return fail_eof();
    // Slow path: the prefix already scanned is copied into tree-owned storage, and decoding
    // continues from the character that stopped the scan.
    std::string& decoded = m_tree.m_decoded.emplace_back(m_in.substr(start, m_pos - start));
    if (!decode_string_rest(decoded)) return false;
    out = decoded;
    // Set without scanning, since escapes can produce any code point.
    exact_order = true;
    return true;
  }

  bool decode_string_rest(std::string& decoded) {
    while (m_pos < m_in.size()) {
      const auto c = static_cast<unsigned char>(m_in[m_pos]);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      // Raw control characters are not allowed inside strings; they must be escaped.
      if (c < 0x20) return fail_char("in string literal");
      if (c == '\\') {
        if (!decode_escape(decoded)) return false;
        continue;
      }
      if (c < 0x80) {
        decoded.push_back(static_cast<char>(c));
        ++m_pos;
        continue;
      }
      const util::DecodedRune rune = util::DecodeRune(m_in, m_pos);
      if (rune.valid) {
        decoded.append(m_in.substr(m_pos, rune.size));
      } else {
        // Invalid UTF-8 is stored as U+FFFD and is not rejected.
        util::AppendRune(decoded, util::k_replacement_char);
      }
      m_pos += rune.size;
    }
    return fail_eof();
  }

  bool decode_escape(std::string& decoded) {
    ++m_pos;  // the backslash
    if (m_pos >= m_in.size()) return fail_eof();
    const char letter = m_in[m_pos];
    if (letter == 'u') {
      ++m_pos;
      size_t end = 0;
      // Reads the hex digits from m_pos and reports where the escape ends; a negative value means
      // the escape is malformed.
      const int32_t rune = shared::json::unicode_escape(m_in, m_pos, end);
      if (rune < 0) return fail_hex_escape();
      m_pos = end;
      util::AppendRune(decoded, static_cast<char32_t>(rune));
      return true;
    }
    const int plain = shared::json::escaped_char(letter);
    if (plain < 0) return fail_char("in string escape code");
    decoded.push_back(static_cast<char>(plain));
    ++m_pos;
    return true;
  }

  bool fail_hex_escape() {
    while (m_pos < m_in.size() && hex_value(m_in[m_pos]) >= 0) ++m_pos;
    return fail_char("in \\u hexadecimal character escape");
  }

  bool parse_array(int depth, uint32_t& out) {
    if (depth > k_max_depth) {
      m_error = util::Error("exceeded max depth");
      return false;
    }
    ++m_pos;  // '['
    // The scratch vector is shared by all nesting levels: inner arrays push above this mark and
    // truncate back to it, so this array's elements are the entries from mark on.
    const size_t mark = m_scratch_elements.size();
    skip_space();
    if (m_pos < m_in.size() && m_in[m_pos] == ']') {
      ++m_pos;
    } else {
      for (;;) {
        skip_space();
        uint32_t value = 0;
        // A trailing comma fails here: in "[1,]" the value parser meets ']' and reports "looking
        // for beginning of value".
        if (!parse_value(depth, value)) return false;
        m_scratch_elements.push_back(value);
        skip_space();
        if (m_pos >= m_in.size()) return fail_eof();
        if (m_in[m_pos] == ',') {
          ++m_pos;
          continue;
        }
        if (m_in[m_pos] == ']') {
          ++m_pos;
          break;
        }
        return fail_char("after array element");
      }
    }
    // Copied only after every nested container has finished, so [begin, begin + count) holds this
    // array's own elements.
    const auto begin = static_cast<uint32_t>(m_tree.m_elements.size());
    m_tree.m_elements.insert(m_tree.m_elements.end(), m_scratch_elements.begin() + mark,
                             m_scratch_elements.end());
    const auto count = static_cast<uint32_t>(m_scratch_elements.size() - mark);
    m_scratch_elements.resize(mark);
    // A container's node is appended after its children's nodes, so the root's node is always
    // appended last.
    out = add_container_node(JSONKind::array, begin, count);
    return true;
  }

  bool parse_object(int depth, uint32_t& out) {
    if (depth > k_max_depth) {
      m_error = util::Error("exceeded max depth");
      return false;
    }
    ++m_pos;  // '{'
    // Same stack discipline as arrays: nested objects push members above this mark and remove them
    // before this object resumes.
    const size_t mark = m_scratch_members.size();
    skip_space();
    if (m_pos < m_in.size() && m_in[m_pos] == '}') {
      ++m_pos;
    } else {
      for (;;) {
        skip_space();
        if (m_pos >= m_in.size()) return fail_eof();
        if (m_in[m_pos] != '"') return fail_char("looking for beginning of object key string");
        std::string_view key;
        bool exact_order = false;
        if (!parse_string(key, exact_order)) return false;
        skip_space();
        if (m_pos >= m_in.size()) return fail_eof();
        if (m_in[m_pos] != ':') return fail_char("after object key");
        ++m_pos;
        skip_space();
        uint32_t value = 0;
        if (!parse_value(depth, value)) return false;
        m_scratch_members.push_back(PendingMember{
            key, value, static_cast<uint32_t>(m_scratch_members.size() - mark), exact_order});
        skip_space();
        if (m_pos >= m_in.size()) return fail_eof();
        if (m_in[m_pos] == ',') {
          ++m_pos;
          continue;
        }
        if (m_in[m_pos] == '}') {
          ++m_pos;
          break;
        }
        return fail_char("after object key:value pair");
      }
    }
    out = finish_object(mark);
    return true;
  }

  // Sorts the members collected since `mark`, keeps the last of equal keys and moves them into
  // the tree.
  uint32_t finish_object(size_t mark) {
    const auto first = m_scratch_members.begin() + static_cast<std::ptrdiff_t>(mark);
    const auto last = m_scratch_members.end();
    if (std::is_sorted(first, last, member_less)) {
      // Members written by an encoder that sorts its keys need no work.
    } else if (last - first <= 16) {
      // Most objects are small: an insertion sort needs no buffer.
      for (auto it = first + (first != last ? 1 : 0); it < last; ++it) {
        PendingMember moving = *it;
        auto hole = it;
        // The strict comparison leaves equal members in place, so the sort is stable.
        while (hole != first && member_less(moving, *(hole - 1))) {
          *hole = *(hole - 1);
          --hole;
        }
        *hole = moving;
      }
    } else {
      // std::sort is not stable, but member_less breaks ties by sequence, so the order is still
      // deterministic.
      std::sort(first, last, member_less);
    }
    const auto begin = static_cast<uint32_t>(m_tree.m_members.size());
    for (auto it = first; it != last; ++it) {
      const auto next = it + 1;
      // After sorting, equal keys are adjacent and in input order. For example,
      // {"a":1,"b":2,"a":3} keeps a→3 and b→2, which gives a count of 2.
      if (next != last && next->key == it->key) continue;  // a later member of the same key wins
      m_tree.m_members.push_back(JSONMember{it->key, it->value});
    }
    const auto count = static_cast<uint32_t>(m_tree.m_members.size() - begin);
    m_scratch_members.resize(mark);
    return add_container_node(JSONKind::object, begin, count);
  }

  std::string_view m_in;
  size_t m_pos = 0;
  JSONTree m_tree;
  // Set by the fail helpers just before they return false, and moved out by parse on failure.
  util::Error m_error;
  std::vector<PendingMember> m_scratch_members;
  std::vector<uint32_t> m_scratch_elements;
};

util::Result<JSONTree> parse_json_tree(std::string_view input) {
  // Each call uses a fresh parser, so no state carries over between inputs.
  return JSONTreeParser(input).parse();
}

}  // namespace tessaline::verify
