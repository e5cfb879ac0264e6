// Escaping of text for XML and HTML documents, by the place the text is written to. The text is
// taken as it is: a caller whose text may hold characters a document cannot carry (controls,
// invalid UTF-8) cleans it first.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::util {

enum class Markup {
  // XML element content: & < > and carriage returns, which a reader would turn into line feeds.
  XMLText,
  // A double-quoted XML attribute value: as XMLText, plus double quotes and the tabs and line
  // feeds a reader would turn into spaces.
  XMLAttribute,
  // HTML element content or an attribute value in either kind of quotes: & < > " '.
  HTML,
};

void AppendEscapedMarkup(std::string& out, std::string_view text, Markup place);
std::string EscapeMarkup(std::string_view text, Markup place);

}  // namespace tessaline::util
