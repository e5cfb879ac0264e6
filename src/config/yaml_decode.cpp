/*
 * Decodes yaml-cpp nodes into typed configuration fields with error messages that carry the line
 * and a dotted key path. ResolvePlain and ResolveScalar classify a scalar as null, bool, int,
 * float or string from its text and tag. Both the readers and the trust policy writer rely on this
 * classification. Each Read function leaves its output untouched when the node is absent or null,
 * which lets decoding run over a base value. ForEachField and ForEachElement walk maps and
 * sequences for callers and stop at the first error a callback returns. ForEachField also rejects
 * repeated keys.
 */
#include "config/yaml_decode.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <sstream>

#include "util/duration.hpp"
#include "util/quote.hpp"

namespace tessaline::config::yaml {
namespace {

constexpr std::string_view k_tag_prefix = "tag:yaml.org,2002:";

int line_of(const YAML::Node& node) {
  YAML::Mark mark = node.Mark();
  return mark.line < 0 ? 0 : mark.line + 1;
}

// Empty text fails, so a bare prefix such as "0x" or a lone sign is never a number.
bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_binary(char c) { return c == '0' || c == '1'; }

std::string_view strip_sign(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return text;
}

// For example, "-12", "0x1F", "0o17" and "0b101" are integers, "08" counts as decimal, and "0x"
// (size 2) falls through to the decimal check and fails.
bool is_int_text(std::string_view text) {
  std::string_view digits = strip_sign(text);
  if (digits.size() > 2 && digits[0] == '0') {
    switch (digits[1]) {
      case 'x':
        return all_of(digits.substr(2), is_hex);
      case 'o':
        return all_of(digits.substr(2), is_octal);
      case 'b':
        return all_of(digits.substr(2), is_binary);
      default:
        break;
    }
  }
  return all_of(digits, is_digit);
}

// For example, "1.", ".5", "1e3" and "-2.5E-3" are floats, while ".", "1e" and "e3" are not.
// ".inf" may carry a sign and ".nan" may not.
bool is_float_text(std::string_view text) {
  std::string_view body = strip_sign(text);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  size_t i = 0;
  size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // At least one digit must appear before or after the point, which rules out "." and "-.".
  if (int_digits + frac_digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == body.size();
}

std::string_view kind_tag(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Null:
      return "!!null";
    case ScalarKind::Bool:
      return "!!bool";
    case ScalarKind::Int:
      return "!!int";
    case ScalarKind::Float:
      return "!!float";
    case ScalarKind::Str:
      break;
  }
  return "!!str";
}

// "!!map", "!!seq" or the scalar's kind with its text: !!str "maybe".
std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Scalar:
      return fmt::format("{} {}", kind_tag(ResolveScalar(node)), util::Quote(node.Scalar()));
    default:
      return "!!null";
  }
}

util::Error type_error(const YAML::Node& node, std::string_view key_path, std::string_view target) {
  return util::Errorf("yaml: line {}: {}: cannot unmarshal {} into {}", line_of(node), key_path,
                      describe(node), target);
}

bool is_null(const YAML::Node& node) {
  // Covers a key missing from the map (undefined), an empty value, and a "~" or explicitly tagged
  // !!null scalar.
  if (!node.IsDefined() || node.IsNull()) return true;
  return node.IsScalar() && ResolveScalar(node) == ScalarKind::Null;
}

}  // namespace

ScalarKind ResolvePlain(std::string_view text) {
  // Null and Bool are checked before the numeric tests. Only the true/false spellings are Bool
  // here, so "yes" resolves as Str even though ReadBool accepts it.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return ScalarKind::Null;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return ScalarKind::Bool;
  }
  if (is_int_text(text)) return ScalarKind::Int;
  if (is_float_text(text)) return ScalarKind::Float;
  return ScalarKind::Str;
}

ScalarKind ResolveScalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  // yaml-cpp marks plain scalars "?" and quoted ones "!".
  if (tag == "?" || tag.empty()) return ResolvePlain(node.Scalar());
  // Explicit core tags such as "!!int" arrive expanded with this prefix. Any other tag, including
  // "!" for quoted text, is a string.
  if (tag.rfind(k_tag_prefix, 0) == 0) {
    std::string_view name = std::string_view(tag).substr(k_tag_prefix.size());
    if (name == "null") return ScalarKind::Null;
    if (name == "bool") return ScalarKind::Bool;
    if (name == "int") return ScalarKind::Int;
    if (name == "float") return ScalarKind::Float;
  }
  return ScalarKind::Str;
}

util::Result<YAML::Node> ParseDocument(std::string_view text) {
  try {
    // Empty text loads as a null node, which the readers treat as "nothing to change".
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    // yaml-cpp positions are zero-based, so both are shifted to count from one.
    if (e.mark.is_null()) return util::Failf("yaml: {}", e.msg);
    return util::Failf("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
  } catch (const std::exception& e) {
    return util::Failf("yaml: {}", e.what());
  }
}

util::Result<void> ReadString(const YAML::Node& node, std::string_view key_path, std::string& out) {
  if (is_null(node)) return {};
  // Any scalar is accepted as text, so "version: 2" stores "2". A null value keeps what `out`
  // already holds.
  if (!node.IsScalar()) return util::Fail(type_error(node, key_path, "string"));
  out = node.Scalar();
  return {};
}

util::Result<void> ReadBool(const YAML::Node& node, std::string_view key_path, bool& out) {
  if (is_null(node)) return {};
  if (node.IsScalar()) {
    static const std::map<std::string, bool, std::less<>> k_words = {
        {"true", true}, {"True", true},   {"TRUE", true},   {"y", true},      {"Y", true},
        {"yes", true},  {"Yes", true},    {"YES", true},    {"on", true},     {"On", true},
        {"ON", true},   {"false", false}, {"False", false}, {"FALSE", false}, {"n", false},
        {"N", false},   {"no", false},    {"No", false},    {"NO", false},    {"off", false},
        {"Off", false}, {"OFF", false},
    };
    // Matching is exact and case-sensitive against the listed spellings. "1", "tRUE" or a quoted
    // "maybe" all fail.
    auto word = k_words.find(node.Scalar());
    if (word != k_words.end()) {
      out = word->second;
      return {};
    }
  }
  return util::Fail(type_error(node, key_path, "bool"));
}

util::Result<void> ReadInt(const YAML::Node& node, std::string_view key_path, int64_t& out) {
  if (is_null(node)) return {};
  if (!node.IsScalar() || !is_int_text(node.Scalar())) {
    return util::Fail(type_error(node, key_path, "integer"));
  }
  const std::string& text = node.Scalar();
  std::string_view body = text;
  bool negative = false;
  // is_int_text has already accepted the text, so it is non-empty and `front()` is defined.
  if (body.front() == '-' || body.front() == '+') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    body.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  // One more is allowed for negatives, so "-9223372036854775808" fits and "9223372036854775808"
  // does not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || end != body.data() + body.size() || magnitude > limit) {
    return util::Failf("yaml: line {}: {}: integer {} does not fit in 64 bits", line_of(node),
                       key_path, text);
  }
  // Negation is done in unsigned arithmetic so that 2^63 becomes INT64_MIN without signed
  // overflow. For example, "-0x10" gives base 16, magnitude 16 and out -16.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {};
}

util::Result<void> ReadDuration(const YAML::Node& node, std::string_view key_path,
                                std::chrono::nanoseconds& out) {
  if (is_null(node)) return {};
  if (!node.IsScalar()) return util::Fail(type_error(node, key_path, "duration"));
  ScalarKind kind = ResolveScalar(node);
  // A bare number such as 5 resolves as Int and is rejected with a hint to add a unit. A quoted
  // "5" passes here and ParseDuration decides.
  if (kind != ScalarKind::Str) {
    return util::Failf(
        "yaml: line {}: {}: cannot unmarshal {} into duration (write it with a unit, "
        "such as 5s)",
        line_of(node), key_path, describe(node));
  }
  auto parsed = util::ParseDuration(node.Scalar());
  if (!parsed) {
    return util::Fail(util::WrapAs(
        parsed.error(),
        fmt::format("yaml: line {}: {}: {}", line_of(node), key_path, parsed.error().message())));
  }
  out = *parsed;
  return {};
}

util::Result<void> ForEachField(const YAML::Node& node, std::string_view key_path,
                                const FieldReader& field) {
  if (is_null(node)) return {};
  if (!node.IsMap()) {
    // At the top level the empty path is reported as "document".
    return util::Fail(type_error(node, key_path.empty() ? "document" : key_path, "mapping"));
  }
  std::map<std::string, int> seen;
  for (const auto& entry : node) {
    const YAML::Node& key = entry.first;
    // Keys that are maps or sequences are skipped without error.
    if (!key.IsScalar()) continue;
    const std::string& name = key.Scalar();
    auto [previous, inserted] = seen.emplace(name, line_of(key));
    if (!inserted) {
      return util::Failf("yaml: line {}: mapping key {} already defined at line {}", line_of(key),
                         util::Quote(name), previous->second);
    }
    TRY(field(name, entry.second));
  }
  return {};
}

util::Result<void> ForEachElement(const YAML::Node& node, std::string_view key_path,
                                  const ElementReader& element) {
  // A null node is not accepted here. read_list deals with null before calling.
  if (!node.IsSequence()) return util::Fail(type_error(node, key_path, "list"));
  for (size_t i = 0; i < node.size(); ++i) {
    TRY(element(i, node[i]));
  }
  return {};
}

std::string JoinKey(std::string_view parent, std::string_view key) {
  // For example, ("trust_roots", "gpg_keys") gives "trust_roots.gpg_keys", and read_list then
  // appends "[0]" for each element.
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

}  // namespace tessaline::config::yaml
