// JSON text the way people and peers expect to read it: two-space indentation, members in the
// order of the value (ordered_json) or sorted by key (json), "<" ">" "&" optionally escaped as
// \u003c \u003e \u0026, U+2028 and U+2029 always escaped, invalid UTF-8 written as \ufffd,
// integers as integers and other numbers in their shortest exact form (1.5, 1e-7, 1e+21).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessaline::util {

// Indented by two spaces per level, "key": value, empty arrays and objects as [] and {}, no
// trailing line feed.
std::string ToIndentedJSON(const nlohmann::ordered_json& value, bool escape_html = true);
std::string ToIndentedJSON(const nlohmann::json& value, bool escape_html = true);

// No white space at all.
std::string ToCompactJSON(const nlohmann::ordered_json& value, bool escape_html = true);
std::string ToCompactJSON(const nlohmann::json& value, bool escape_html = true);

// `text` as a double-quoted JSON string.
std::string EscapeJSONString(std::string_view text, bool escape_html);
// Appends the double-quoted JSON form of `text` to `out`.
void AppendJSONString(std::string& out, std::string_view text, bool escape_html);

// The JSON form of a floating-point number: shortest text that reads back exactly, in plain
// decimal notation unless the magnitude is below 1e-6 or at least 1e21. NaN and infinities, which
// JSON cannot hold, are written as null.
std::string FormatJSONFloat(double value);

}  // namespace tessaline::util
