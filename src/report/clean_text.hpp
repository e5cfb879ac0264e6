// Texts from the ledger or the command line made safe for the place they are written to.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::report {

// For a terminal: printable text as it is; control and format characters (line breaks and tabs
// included) and invalid UTF-8 written as backslash escapes (\n, \x1b, \u202e, \xff), so a text can
// neither move the cursor nor break a table's line.
std::string ForTerminal(std::string_view text);

// For XML and HTML: every byte that is not valid UTF-8, every control character other than tab,
// line feed and carriage return (C0, DEL and C1) and the non-characters U+FFFE and U+FFFF replaced
// by U+FFFD, so the document stays well-formed whatever the text holds.
std::string ForMarkup(std::string_view text);
// Appends ForMarkup(text) to `out`.
void AppendForMarkup(std::string& out, std::string_view text);

}  // namespace tessaline::report
