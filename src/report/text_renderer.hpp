// The report for a terminal: a boxed banner, titled sections, bar charts of block characters and
// box-drawn tables, in ANSI colours unless NoColor is set. Texts from outside are shown with
// their control characters escaped.
#pragma once

#include "report/renderer.hpp"

namespace tessaline::report {

class TextRenderer final : public Renderer {
 public:
  explicit TextRenderer(bool no_color = false) : NoColor(no_color) {}
  // Never fails.
  util::Result<void> Render(std::string& out, const Report& report) const override;

  bool NoColor = false;
};

}  // namespace tessaline::report
