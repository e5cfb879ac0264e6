/*
 * Builds an indented XML document in a caller's string. The constructor writes the declaration.
 * start opens an element and pushes its name, end pops and closes the innermost one, and element
 * writes a leaf on one line. The depth of the open-name stack sets each line's indent. Texts and
 * attribute values are cleaned by ForMarkup, then escaped.
 */
#include "report/xml_writer.hpp"

#include "report/clean_text.hpp"
#include "util/markup_escape.hpp"

namespace tessaline::report {

void AppendXMLText(std::string& out, std::string_view text) {
  util::AppendEscapedMarkup(out, ForMarkup(text), util::Markup::XMLText);
}

void AppendXMLAttribute(std::string& out, std::string_view text) {
  util::AppendEscapedMarkup(out, ForMarkup(text), util::Markup::XMLAttribute);
}

XMLWriter::XMLWriter(std::string& out, int indent) : m_out(out), m_indent(indent) {
  m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

void XMLWriter::new_line() {
  // The indent is depth times the indent width, so two open elements with indent 2 give four
  // spaces. The declaration gets its line break from the first tag.
  m_out += '\n';
  m_out.append(m_open.size() * static_cast<size_t>(m_indent), ' ');
}

void XMLWriter::open_tag(std::string_view name, Attributes attributes) {
  new_line();
  m_out += '<';
  m_out += name;
  for (const auto& [key, value] : attributes) {
    m_out += ' ';
    m_out += key;
    m_out += "=\"";
    AppendXMLAttribute(m_out, value);
    m_out += '"';
  }
  m_out += '>';
}

void XMLWriter::start(std::string_view name, Attributes attributes) {
  // The tag is written before its name is pushed, so it sits at its parent's depth.
  open_tag(name, attributes);
  m_open.emplace_back(name);
}

void XMLWriter::end() {
  // With nothing open this does nothing. The name is popped before new_line so the closing tag
  // lines up with its opening one. Closing the root ends the document with a newline.
  if (m_open.empty()) return;
  const std::string name = std::move(m_open.back());
  m_open.pop_back();
  new_line();
  m_out += "</";
  m_out += name;
  m_out += '>';
  if (m_open.empty()) m_out += '\n';
}

void XMLWriter::element(std::string_view name, std::string_view text, Attributes attributes) {
  open_tag(name, attributes);
  AppendXMLText(m_out, text);
  m_out += "</";
  m_out += name;
  m_out += '>';
}

}  // namespace tessaline::report
