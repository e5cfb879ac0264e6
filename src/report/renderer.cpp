/*
 * Maps a --format value to a new renderer the caller owns. Only the four exact lowercase names
 * match, so "Text" or an empty value yields null, which the caller must check. The colour switch
 * reaches only the text renderer.
 */
#include "report/renderer.hpp"

#include "report/html_renderer.hpp"
#include "report/json_renderer.hpp"
#include "report/text_renderer.hpp"
#include "report/xccdf_renderer.hpp"

namespace tessaline::report {

std::unique_ptr<Renderer> RendererFor(std::string_view format, bool no_color) {
  if (format == "text") return std::make_unique<TextRenderer>(no_color);
  if (format == "html") return std::make_unique<HTMLRenderer>();
  if (format == "json") return std::make_unique<JSONRenderer>();
  if (format == "xccdf") return std::make_unique<XCCDFRenderer>();
  return nullptr;
}

}  // namespace tessaline::report
