// Text forms of values for messages: the double-quoted escaped form (%q), lists and booleans as
// they print in their natural form (%v).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::util {

// Double-quoted with backslash escapes: printable Unicode stays as it is; \a \b \f \n \r \t \v
// \\ \" as such; other control characters and DEL as \x7f; other non-printable code points as
// \u00ad, or \U000e0001 above U+FFFF; every byte that is not valid UTF-8 as \xff.
std::string Quote(std::string_view text);

// Every element quoted, in square brackets separated by spaces: ["a" "b c"].
std::string QuoteList(const std::vector<std::string>& items);

// The elements in square brackets separated by spaces: [a b c]; [] when empty.
std::string FormatList(const std::vector<std::string>& items);

// "true" or "false".
std::string FormatBool(bool value);

// Double-quoted, escaping only '"' and '\' with a backslash and writing every byte below 0x20 or
// above 0x7f as \xNN. This is the plainer form used in duration and time parsing errors.
std::string QuoteBytes(std::string_view text);

}  // namespace tessaline::util
