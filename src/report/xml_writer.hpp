// A small writer of indented XML into memory: elements with attributes, text and children, texts
// escaped and cleaned of what XML 1.0 cannot hold (see ForMarkup), empty elements written as a
// start and an end tag.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::report {

class XMLWriter {
 public:
  using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // Writes the declaration line; elements follow indented by `indent` spaces per level.
  explicit XMLWriter(std::string& out, int indent = 2);

  // <name attributes...> on its own line; children follow until end().
  void start(std::string_view name, Attributes attributes = {});
  void end();
  // <name attributes...>text</name> on one line.
  void element(std::string_view name, std::string_view text, Attributes attributes = {});

 private:
  void open_tag(std::string_view name, Attributes attributes);
  void new_line();

  std::string& m_out;
  int m_indent;
  std::vector<std::string> m_open;
};

// `text` escaped for an element's content (& < > and carriage returns, which a reader would
// otherwise turn into line feeds) after ForMarkup.
void AppendXMLText(std::string& out, std::string_view text);
// As AppendXMLText, also escaping double quotes, tabs and line feeds, for a double-quoted
// attribute value.
void AppendXMLAttribute(std::string& out, std::string_view text);

}  // namespace tessaline::report
