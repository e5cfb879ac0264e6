// Typed reading of YAML nodes for the configuration and trust-policy files. Every failure names
// the line and the key path ("line 3: preflight.timeout: ...").
#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::config::yaml {

// What a scalar means under the YAML 1.2 core schema: plain scalars are resolved by their text,
// quoted ones and those tagged !!str are always text.
enum class ScalarKind { Null, Bool, Int, Float, Str };
ScalarKind ResolveScalar(const YAML::Node& node);
// The kind a plain (unquoted) scalar with this text would have.
ScalarKind ResolvePlain(std::string_view text);

// Parses `text` as a YAML document. An empty document is a null node.
util::Result<YAML::Node> ParseDocument(std::string_view text);

// Each reader leaves `out` unchanged when the node is null (an absent value).
// Any scalar is read as its text; a mapping or list is an error.
util::Result<void> ReadString(const YAML::Node& node, std::string_view key_path, std::string& out);
// true/false (any of True, TRUE...) and the older yes/no, on/off, y/n words.
util::Result<void> ReadBool(const YAML::Node& node, std::string_view key_path, bool& out);
// A decimal integer (or 0x, 0o, 0b) that fits in 64 bits.
util::Result<void> ReadInt(const YAML::Node& node, std::string_view key_path, int64_t& out);
// Duration text such as 5s or 1m30s; a bare number is refused.
util::Result<void> ReadDuration(const YAML::Node& node, std::string_view key_path,
                                std::chrono::nanoseconds& out);

// Calls `field` for every entry of a mapping whose key is a scalar, in file order; a null node
// has no entries; a repeated key or a node that is not a mapping is an error.
using FieldReader =
    std::function<util::Result<void>(const std::string& key, const YAML::Node& value)>;
util::Result<void> ForEachField(const YAML::Node& node, std::string_view key_path,
                                const FieldReader& field);

// Calls `element` for every element of a list, with its index; a node that is not a list is an
// error. The caller decides what a null list means.
using ElementReader = std::function<util::Result<void>(size_t index, const YAML::Node& value)>;
util::Result<void> ForEachElement(const YAML::Node& node, std::string_view key_path,
                                  const ElementReader& element);

// "a.b", or "b" when the parent path is empty.
std::string JoinKey(std::string_view parent, std::string_view key);

}  // namespace tessaline::config::yaml
