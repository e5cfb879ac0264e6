// Percent-escaping for the parts of a URL: one path segment, one query value, and a whole query
// built from key/value pairs.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tessaline::http {

// `text` as one path segment: letters, digits, "-._~" and "$&+:=@" stay as they are; every
// other byte, "/" included, becomes %XX with upper-case hexadecimal digits.
std::string PathEscape(std::string_view text);

// `text` as a query key or value: letters, digits and "-._~" stay, a space becomes "+", every
// other byte %XX.
std::string QueryEscape(std::string_view text);

// "key=value" pairs joined by "&", keys in ascending byte order, both escaped as by QueryEscape;
// "" when `values` is empty.
std::string EncodeQuery(const std::map<std::string, std::string>& values);

}  // namespace tessaline::http
