#include "landlock/policy_decode.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cctype>
#include <limits>
#include <string>

namespace tessaline::landlock {
namespace {

using rapidjson::Value;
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
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (name.substr(i, 2) == "\xC5\xBF") {
      out.push_back('s');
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

const char* type_name(const Value& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "a boolean";
    case rapidjson::kObjectType:
      return "an object";
    case rapidjson::kArrayType:
      return "a list";
    case rapidjson::kStringType:
      return "a string";
    case rapidjson::kNumberType:
      return "a number";
  }
  return "a value";
}

util::Error wrong_type(const std::string& where, const char* expected, const Value& value) {
  return util::Errorf("{}: expected {}, got {}", where, expected, type_name(value));
}

std::string as_string(const Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

Result<void> decode_string(const Value& value, const std::string& where, std::string& out) {
  if (value.IsNull()) return {};
  if (!value.IsString()) return Fail(wrong_type(where, "a string", value));
  out = as_string(value);
  return {};
}

Result<void> decode_bool(const Value& value, const std::string& where, bool& out) {
  if (value.IsNull()) return {};
  if (!value.IsBool()) return Fail(wrong_type(where, "a boolean", value));
  out = value.GetBool();
  return {};
}

Result<void> decode_string_list(const Value& value, const std::string& where,
                                std::vector<std::string>& out) {
  out.clear();
  if (value.IsNull()) return {};
  if (!value.IsArray()) return Fail(wrong_type(where, "a list of strings", value));
  for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
    std::string item;
    TRY(decode_string(value[i], fmt::format("{}[{}]", where, i), item));
    out.push_back(std::move(item));
  }
  return {};
}

Result<void> decode_optional_string_list(const Value& value, const std::string& where,
                                         std::optional<std::vector<std::string>>& out) {
  if (value.IsNull()) {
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
  if (value.IsNull()) {
    out.reset();
    return {};
  }
  if (!value.IsArray()) return Fail(wrong_type(where, "a list of port numbers", value));
  std::vector<uint16_t> ports;
  for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
    const Value& item = value[i];
    std::string item_where = fmt::format("{}[{}]", where, i);
    if (item.IsNull()) {
      ports.push_back(0);
      continue;
    }
    if (!item.IsNumber()) return Fail(wrong_type(item_where, "a port number", item));
    if (!item.IsUint64() || item.GetUint64() > std::numeric_limits<uint16_t>::max()) {
      return Failf("{}: not a port number (an integer from 0 to 65535)", item_where);
    }
    ports.push_back(static_cast<uint16_t>(item.GetUint64()));
  }
  out = std::move(ports);
  return {};
}

Result<void> decode_rule(const Value& value, const std::string& where, Rule& rule) {
  if (value.IsNull()) return {};
  if (!value.IsObject()) return Fail(wrong_type(where, "an object", value));
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    std::string key = fold_name(as_string(it->name));
    if (key == "comment") {
      TRY(decode_string(it->value, where + ".comment", rule.comment));
    } else if (key == "path") {
      TRY(decode_string(it->value, where + ".path", rule.path));
    } else if (key == "access") {
      TRY(decode_string_list(it->value, where + ".access", rule.access));
    }
  }
  return {};
}

Result<void> decode_ruleset(const Value& value, Ruleset& ruleset) {
  if (value.IsNull()) return {};
  if (!value.IsObject()) return Fail(wrong_type("ruleset", "an object", value));
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    std::string key = fold_name(as_string(it->name));
    if (key == "handled_access_fs") {
      TRY(decode_string_list(it->value, "ruleset.handled_access_fs", ruleset.handled_access_fs));
    } else if (key == "handled_access_net") {
      TRY(decode_optional_string_list(it->value, "ruleset.handled_access_net",
                                      ruleset.handled_access_net));
    } else if (key == "rules") {
      ruleset.rules.clear();
      if (it->value.IsNull()) continue;
      if (!it->value.IsArray()) return Fail(wrong_type("ruleset.rules", "a list", it->value));
      for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
        Rule rule;
        TRY(decode_rule(it->value[i], fmt::format("ruleset.rules[{}]", i), rule));
        ruleset.rules.push_back(std::move(rule));
      }
    }
  }
  return {};
}

Result<void> decode_network(const Value& value, std::optional<NetworkPolicy>& network) {
  if (value.IsNull()) {
    network.reset();
    return {};
  }
  if (!value.IsObject()) return Fail(wrong_type("network", "an object", value));
  if (!network) network.emplace();
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    std::string key = fold_name(as_string(it->name));
    if (key == "bind_ports") {
      TRY(decode_port_list(it->value, "network.bind_ports", network->bind_ports));
    } else if (key == "connect_allowed") {
      TRY(decode_bool(it->value, "network.connect_allowed", network->connect_allowed));
    } else if (key == "listen_allowed") {
      TRY(decode_bool(it->value, "network.listen_allowed", network->listen_allowed));
    } else if (key == "connect_ports") {
      TRY(decode_port_list(it->value, "network.connect_ports", network->connect_ports));
    }
  }
  return {};
}

std::string parse_error_text(rapidjson::ParseErrorCode code, size_t offset) {
  std::string text = rapidjson::GetParseError_En(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (!text.empty() && text.back() == '.') text.pop_back();
  return fmt::format("invalid JSON at byte {}: {}", offset, text);
}

}  // namespace

Result<Policy> DecodePolicy(std::string_view data) {
  rapidjson::Document document;
  // Iterative parsing keeps deeply nested input from exhausting the stack; parsing stops after
  // the first complete value.
  constexpr unsigned k_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
  document.Parse<k_flags>(data.data(), data.size());
  if (document.HasParseError()) {
    return Fail(util::Error(parse_error_text(document.GetParseError(), document.GetErrorOffset())));
  }
  const Value& root = document;
  Policy policy;
  if (root.IsNull()) return policy;
  if (!root.IsObject()) return Failf("expected a JSON object, got {}", type_name(root));
  for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it) {
    std::string key = fold_name(as_string(it->name));
    if (key == "policy_id") {
      TRY(decode_string(it->value, "policy_id", policy.policy_id));
    } else if (key == "version") {
      TRY(decode_string(it->value, "version", policy.version));
    } else if (key == "description") {
      TRY(decode_string(it->value, "description", policy.description));
    } else if (key == "ruleset") {
      TRY(decode_ruleset(it->value, policy.ruleset));
    } else if (key == "network") {
      TRY(decode_network(it->value, policy.network));
    } else if (key == "deny") {
      TRY(decode_optional_string_list(it->value, "deny", policy.deny));
    }
  }
  return policy;
}

}  // namespace tessaline::landlock
