/*
 * Turns JSON text into a Policy by walking each object's members in text order and dispatching on
 * a folded member name, with one small decoder per field type. The decoders write into the fields
 * they are given rather than building fresh values, so a repeated member is applied again over the
 * earlier one. A later text or list value replaces the earlier one, while a repeated ruleset or
 * network object is merged member by member. Errors carry a dotted path such as
 * ruleset.rules[3].path.
 */
#include "landlock/policy_decode.hpp"

#include <cctype>
#include <limits>
#include <string>

#include "util/json_read.hpp"

namespace tessaline::landlock {
namespace {

using Value = nlohmann::ordered_json;
using util::Fail;
using util::Failf;
using util::Result;

// Folds a member name the way a case-insensitive match sees it: ASCII letters to lower case, and
// the two non-ASCII letters that fold to ASCII ones (U+017F long s, U+212A Kelvin sign) to "s" and
// "k". Other bytes stay as they are and so never match a policy member.
std::string fold_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // ASCII bytes are lowered one for one, so "Policy_ID" folds to "policy_id".
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (name.substr(i, 2) == "\xC5\xBF") {
      out.push_back('s');
      // The loop's own increment adds one more, so both bytes of the sequence are consumed; the
      // three-byte case below works the same way.
      i += 1;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Builds messages of the form "<where>: expected <kind>, got <type name>".
util::Error wrong_type(const std::string& where, const char* expected, const Value& value) {
  return util::Errorf("{}: expected {}, got {}", where, expected, util::JSONTypeName(value));
}

// Every member in the order of the text, duplicates included.
const Value::object_t& members(const Value& object) {
  // get_ref throws for a non-object, so every caller checks is_object first.
  return object.get_ref<const Value::object_t&>();
}

Result<void> decode_string(const Value& value, const std::string& where, std::string& out) {
  // Null returns before writing, so the field keeps its default or the value an earlier duplicate
  // member gave it.
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail(wrong_type(where, "a string", value));
  out = value.get_ref<const std::string&>();
  return {};
}

Result<void> decode_bool(const Value& value, const std::string& where, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return Fail(wrong_type(where, "a boolean", value));
  out = value.get<bool>();
  return {};
}

Result<void> decode_string_list(const Value& value, const std::string& where,
                                std::vector<std::string>& out) {
  // Clearing first makes null, and each repeat of the member, start from an empty list. A null
  // item decodes to an empty string, which Validate later refuses where a right name is expected.
  out.clear();
  if (value.is_null()) return {};
  if (!value.is_array()) return Fail(wrong_type(where, "a list of strings", value));
  for (size_t i = 0; i < value.size(); ++i) {
    std::string item;
    TRY(decode_string(value[i], fmt::format("{}[{}]", where, i), item));
    out.push_back(std::move(item));
  }
  return {};
}

Result<void> decode_optional_string_list(const Value& value, const std::string& where,
                                         std::optional<std::vector<std::string>>& out) {
  // Null means absent, which differs from [], a present but empty list.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::vector<std::string> items;
  TRY(decode_string_list(value, where, items));
  out = std::move(items);
  return {};
}

Result<void> decode_port_list(const Value& value, const std::string& where,
                              std::optional<std::vector<uint16_t>>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_array()) return Fail(wrong_type(where, "a list of port numbers", value));
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < value.size(); ++i) {
    const Value& item = value[i];
    std::string item_where = fmt::format("{}[{}]", where, i);
    // A null item is stored as port 0 rather than refused.
    if (item.is_null()) {
      ports.push_back(0);
      continue;
    }
    if (!item.is_number()) return Fail(wrong_type(item_where, "a port number", item));
    // Integers without a sign are read as unsigned, "-0" as a signed zero.
    if (item.is_number_integer() && !item.is_number_unsigned() && item.get<int64_t>() == 0) {
      ports.push_back(0);
      continue;
    }
    // Floats and nonzero negatives end up here: 80.0, 8.5, -1 and 65536 all fail, while 65535 is
    // accepted.
    if (!item.is_number_unsigned() || item.get<uint64_t>() > std::numeric_limits<uint16_t>::max()) {
      return Failf("{}: not a port number (an integer from 0 to 65535)", item_where);
    }
    ports.push_back(static_cast<uint16_t>(item.get<uint64_t>()));
  }
  out = std::move(ports);
  return {};
}

Result<void> decode_rule(const Value& value, const std::string& where, Rule& rule) {
  // A null rule leaves an all-empty Rule that the caller still appends; Validate then refuses it
  // for its empty path.
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail(wrong_type(where, "an object", value));
  for (const auto& [name, member] : members(value)) {
    std::string key = fold_name(name);
    if (key == "comment") {
      TRY(decode_string(member, where + ".comment", rule.comment));
    } else if (key == "path") {
      TRY(decode_string(member, where + ".path", rule.path));
    } else if (key == "access") {
      TRY(decode_string_list(member, where + ".access", rule.access));
    }
  }
  return {};
}

// A null ruleset keeps whatever an earlier ruleset member set, or the empty defaults, which
// Validate refuses for the empty handled_access_fs.
Result<void> decode_ruleset(const Value& value, Ruleset& ruleset) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail(wrong_type("ruleset", "an object", value));
  for (const auto& [name, member] : members(value)) {
    std::string key = fold_name(name);
    if (key == "handled_access_fs") {
      TRY(decode_string_list(member, "ruleset.handled_access_fs", ruleset.handled_access_fs));
    } else if (key == "handled_access_net") {
      TRY(decode_optional_string_list(member, "ruleset.handled_access_net",
                                      ruleset.handled_access_net));
    } else if (key == "rules") {
      // Each "rules" member replaces the whole list, and a null one empties it.
      ruleset.rules.clear();
      if (member.is_null()) continue;
      if (!member.is_array()) return Fail(wrong_type("ruleset.rules", "a list", member));
      for (size_t i = 0; i < member.size(); ++i) {
        Rule rule;
        TRY(decode_rule(member[i], fmt::format("ruleset.rules[{}]", i), rule));
        ruleset.rules.push_back(std::move(rule));
      }
    }
  }
  return {};
}

Result<void> decode_network(const Value& value, std::optional<NetworkPolicy>& network) {
  if (value.is_null()) {
    network.reset();
    return {};
  }
  if (!value.is_object()) return Fail(wrong_type("network", "an object", value));
  // Values from an earlier network member are kept; only the members present here overwrite them.
  if (!network) network.emplace();
  for (const auto& [name, member] : members(value)) {
    std::string key = fold_name(name);
    if (key == "bind_ports") {
      TRY(decode_port_list(member, "network.bind_ports", network->bind_ports));
    } else if (key == "connect_allowed") {
      TRY(decode_bool(member, "network.connect_allowed", network->connect_allowed));
    } else if (key == "listen_allowed") {
      TRY(decode_bool(member, "network.listen_allowed", network->listen_allowed));
    } else if (key == "connect_ports") {
      TRY(decode_port_list(member, "network.connect_ports", network->connect_ports));
    }
  }
  return {};
}

}  // namespace

Result<Policy> DecodePolicy(std::string_view data) {
  // Only the first complete value is read.
  TRY_ASSIGN(const Value root, util::ReadJSON(data, {.first_value_only = true}));
  Policy policy;
  // A bare null decodes to an empty policy, which Validate refuses because handled_access_fs is
  // empty.
  if (root.is_null()) return policy;
  // Arrays, strings and numbers at the top level are refused, and the message names their type.
  if (!root.is_object()) return Failf("expected a JSON object, got {}", util::JSONTypeName(root));
  for (const auto& [name, member] : members(root)) {
    std::string key = fold_name(name);
    if (key == "policy_id") {
      TRY(decode_string(member, "policy_id", policy.policy_id));
    } else if (key == "version") {
      TRY(decode_string(member, "version", policy.version));
    } else if (key == "description") {
      TRY(decode_string(member, "description", policy.description));
    } else if (key == "ruleset") {
      TRY(decode_ruleset(member, policy.ruleset));
    } else if (key == "network") {
      TRY(decode_network(member, policy.network));
    } else if (key == "deny") {
      TRY(decode_optional_string_list(member, "deny", policy.deny));
    }
  }
  return policy;
}

}  // namespace tessaline::landlock
