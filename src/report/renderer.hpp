// What every report format offers: the report rendered into memory, so that nothing is written
// anywhere unless the whole document could be made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "report/model.hpp"
#include "util/error.hpp"

namespace tessaline::report {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Appends the document to `out`.
  virtual util::Result<void> Render(std::string& out, const Report& report) const = 0;
};

// The renderer for a --format value ("text", "html", "json" or "xccdf", exactly); null for any
// other. `no_color` applies to text.
std::unique_ptr<Renderer> RendererFor(std::string_view format, bool no_color);

}  // namespace tessaline::report
