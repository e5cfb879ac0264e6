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

// `text` as it is when every character of it is printable (spaces included), otherwise
// Quote(text). For a single value from outside shown to people (a name, an ID, a path): clean text
// prints unchanged, and text with a control character, a format character or invalid UTF-8 can
// never move the cursor, clear the screen or pass for a line of this program's own.
std::string QuoteIfNeeded(std::string_view text);

// `text` with every character that is not printable (except line feed and tab) and every byte
// that is not valid UTF-8 written as Quote writes it (\r, \x1b, \u202e, \xff); everything else,
// quotes and backslashes included, stays as it is. For messages pieced together from outside text
// and shown whole, such as an error with a server's answer in it.
std::string EscapeControls(std::string_view text);

// As EscapeControls, with line feeds written as \n too: the text stays on one line. For a line
// of this program's own, such as an error report, that repeats text from outside.
std::string EscapeLine(std::string_view text);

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
