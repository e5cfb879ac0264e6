#include "verify/canonical_json.hpp"

#include <algorithm>
#include <cstring>

#include "shared/huge_pages.hpp"
#include "verify/json_tree.hpp"

namespace tessaline::verify {

namespace {

// Appends into a buffer that grows ahead of need, so that each string is one capacity check and
// plain stores (the canonical form of a manifest is as large as the manifest).
class CanonicalWriter {
 public:
  explicit CanonicalWriter(const JSONTree& tree, size_t expected) : m_tree(tree) {
    shared::reserve_on_huge_pages(m_out, expected + 64);
    m_out.resize(expected + 64);
  }

  std::string finish() && {
    m_out.resize(m_length);
    return std::move(m_out);
  }

  void value(const JSONNode& node) {
    switch (node.kind()) {
      case JSONKind::null_value:
        raw("null");
        return;
      case JSONKind::true_value:
        raw("true");
        return;
      case JSONKind::false_value:
        raw("false");
        return;
      case JSONKind::number:
        raw(node.text());
        return;
      case JSONKind::string:
        string(node.text());
        return;
      case JSONKind::array:
        put('[');
        for (uint32_t i = 0; i < node.count(); ++i) {
          if (i > 0) put(',');
          value(m_tree.element(node, i));
        }
        put(']');
        return;
      case JSONKind::object:
        object(node, {}, false);
        return;
    }
  }

  void object(const JSONNode& node, std::string_view skip_key, bool skip) {
    put('{');
    bool first = true;
    for (uint32_t i = 0; i < node.count(); ++i) {
      const JSONMember& member = m_tree.member(node, i);
      if (skip && member.key == skip_key) continue;
      if (!first) put(',');
      first = false;
      string(member.key);
      put(':');
      value(m_tree.node(member.value));
    }
    put('}');
  }

 private:
  char* reserve(size_t n) {
    if (m_length + n > m_out.size()) m_out.resize(std::max(m_out.size() * 2, m_length + n));
    return m_out.data() + m_length;
  }

  void put(char c) {
    *reserve(1) = c;
    ++m_length;
  }

  void raw(std::string_view text) {
    std::memcpy(reserve(text.size()), text.data(), text.size());
    m_length += text.size();
  }

  // Quotes, backslashes and control characters are escaped; everything else, "/", U+007F and
  // all non-ASCII characters included, is written as it is.
  void string(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    char* out = reserve(text.size() * 6 + 2);  // every byte escaped as \u00XX at worst
    char* const start = out;
    *out++ = '"';
    size_t run = 0;  // start of the pending run of characters that need no escape
    for (size_t i = find_json_special(text, 0, false); i < text.size();
         i = find_json_special(text, i + 1, false)) {
      std::memcpy(out, text.data() + run, i - run);
      out += i - run;
      run = i + 1;
      const auto c = static_cast<unsigned char>(text[i]);
      *out++ = '\\';
      switch (c) {
        case '"':
          *out++ = '"';
          break;
        case '\\':
          *out++ = '\\';
          break;
        case '\b':
          *out++ = 'b';
          break;
        case '\t':
          *out++ = 't';
          break;
        case '\n':
          *out++ = 'n';
          break;
        case '\f':
          *out++ = 'f';
          break;
        case '\r':
          *out++ = 'r';
          break;
        default:
          *out++ = 'u';
          *out++ = '0';
          *out++ = '0';
          *out++ = k_hex[c >> 4];
          *out++ = k_hex[c & 0xF];
      }
    }
    std::memcpy(out, text.data() + run, text.size() - run);
    out += text.size() - run;
    *out++ = '"';
    m_length += static_cast<size_t>(out - start);
  }

  const JSONTree& m_tree;
  std::string m_out;
  size_t m_length = 0;
};

const char* kind_name(JSONKind kind) {
  switch (kind) {
    case JSONKind::null_value:
      return "null";
    case JSONKind::true_value:
    case JSONKind::false_value:
      return "bool";
    case JSONKind::number:
      return "number";
    case JSONKind::string:
      return "string";
    case JSONKind::array:
      return "array";
    case JSONKind::object:
      return "object";
  }
  return "value";
}

}  // namespace

util::Result<std::string> CanonicalizeJSON(std::string_view input) {
  auto tree = parse_json_tree(input);
  if (!tree) return util::Fail(util::Wrap(std::move(tree).error(), "jcs: parse json"));
  CanonicalWriter writer(*tree, input.size());
  writer.value(tree->root());
  return std::move(writer).finish();
}

util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name) {
  auto tree = parse_json_tree(raw);
  if (!tree) return util::Fail(util::Wrap(std::move(tree).error(), "jcs: parse manifest object"));
  const JSONNode& root = tree->root();
  if (root.kind() != JSONKind::object) {
    return util::Failf("jcs: parse manifest object: expected a JSON object, found {}",
                       kind_name(root.kind()));
  }
  CanonicalWriter writer(*tree, raw.size());
  writer.object(root, member_name, true);
  return std::move(writer).finish();
}

}  // namespace tessaline::verify
