#include "verify/canonical_json.hpp"

#include <algorithm>
#include <cstring>

#include "shared/canonical_builder.hpp"
#include "shared/huge_pages.hpp"
#include "shared/json_reader.hpp"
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

  void string(std::string_view text) {
    char* out = reserve(text.size() * 6 + 2);  // every byte escaped as \u00XX at worst
    m_length += static_cast<size_t>(shared::write_canonical_string(out, text) - out);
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

util::Result<std::string> canonicalize_with_tree(std::string_view input) {
  auto tree = parse_json_tree(input);
  if (!tree) return util::Fail(util::Wrap(std::move(tree).error(), "jcs: parse json"));
  CanonicalWriter writer(*tree, input.size());
  writer.value(tree->root());
  return std::move(writer).finish();
}

util::Result<std::string> canonical_payload_with_tree(std::string_view raw,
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

// Well-formed input is written in canonical form as it is read. The tree parser takes what the
// fast reader leaves (malformed input, invalid UTF-8, text after the value, deep nesting) and
// gives the errors; for everything the fast reader takes, both write the same bytes.
util::Result<std::string> CanonicalizeJSON(std::string_view input) {
  shared::CanonicalBuilder builder(input.size());
  if (shared::json::scan(input, builder) == shared::json::ScanOutcome::done) {
    return std::move(builder).take();
  }
  return canonicalize_with_tree(input);
}

util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name) {
  shared::CanonicalBuilder builder(raw.size(), member_name);
  if (shared::json::scan(raw, builder) == shared::json::ScanOutcome::done &&
      builder.root_is_object()) {
    return std::move(builder).take();
  }
  return canonical_payload_with_tree(raw, member_name);
}

}  // namespace tessaline::verify
