#include "util/markup_escape.hpp"

namespace tessaline::util {

namespace {

// The reference for `c` in `place`, or an empty view when `c` stays as it is.
std::string_view reference(char c, Markup place) {
  const bool xml_attribute = place == Markup::XMLAttribute;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return place == Markup::XMLText ? std::string_view() : "&quot;";
    case '\'':
      return place == Markup::HTML ? "&#39;" : std::string_view();
    case '\r':
      // HTML keeps carriage returns as they are: a reference to one is a parse error there.
      return place == Markup::HTML ? std::string_view() : "&#xD;";
    case '\n':
      return xml_attribute ? "&#xA;" : std::string_view();
    case '\t':
      return xml_attribute ? "&#x9;" : std::string_view();
    default:
      return {};
  }
}

}  // namespace

void AppendEscapedMarkup(std::string& out, std::string_view text, Markup place) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view escaped = reference(text[i], place);
    if (escaped.empty()) continue;
    out.append(text.substr(plain, i - plain)).append(escaped);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

std::string EscapeMarkup(std::string_view text, Markup place) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedMarkup(out, text, place);
  return out;
}

}  // namespace tessaline::util
