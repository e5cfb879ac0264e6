#include "verify/canonical_json.hpp"

namespace tessaline::verify {

namespace {

void write_string(std::string_view text, std::string& out) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of characters that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(k_hex[c >> 4]);
        out.push_back(k_hex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_object_members(const JSONTree& tree, const JSONNode& node, std::string_view skip_key,
                          bool skip, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (uint32_t i = 0; i < node.count; ++i) {
    const JSONMember& member = tree.member(node, i);
    if (skip && member.key == skip_key) continue;
    if (!first) out.push_back(',');
    first = false;
    write_string(member.key, out);
    out.push_back(':');
    write_canonical(tree, tree.node(member.value), out);
  }
  out.push_back('}');
}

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

void write_canonical(const JSONTree& tree, const JSONNode& node, std::string& out) {
  switch (node.kind) {
    case JSONKind::null_value:
      out.append("null");
      return;
    case JSONKind::true_value:
      out.append("true");
      return;
    case JSONKind::false_value:
      out.append("false");
      return;
    case JSONKind::number:
      out.append(node.text);
      return;
    case JSONKind::string:
      write_string(node.text, out);
      return;
    case JSONKind::array:
      out.push_back('[');
      for (uint32_t i = 0; i < node.count; ++i) {
        if (i > 0) out.push_back(',');
        write_canonical(tree, tree.element(node, i), out);
      }
      out.push_back(']');
      return;
    case JSONKind::object:
      write_object_members(tree, node, {}, false, out);
      return;
  }
}

util::Result<std::string> CanonicalizeJSON(std::string_view input) {
  auto tree = parse_json_tree(input);
  if (!tree) return util::Fail(util::Wrap(std::move(tree).error(), "jcs: parse json"));
  std::string out;
  out.reserve(input.size());
  write_canonical(*tree, tree->root(), out);
  return out;
}

util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name) {
  auto tree = parse_json_tree(raw);
  if (!tree) return util::Fail(util::Wrap(std::move(tree).error(), "jcs: parse manifest object"));
  const JSONNode& root = tree->root();
  if (root.kind != JSONKind::object) {
    return util::Failf("jcs: parse manifest object: expected a JSON object, found {}",
                       kind_name(root.kind));
  }
  std::string out;
  out.reserve(raw.size());
  write_object_members(*tree, root, member_name, true, out);
  return out;
}

}  // namespace tessaline::verify
