// The report as one self-contained HTML page for auditors: dark theme, summary cards, bars,
// collapsible framework panels and tables. It loads nothing from outside, and its content
// security policy lets only its own style sheet and its own small script run.
#pragma once

#include "report/renderer.hpp"

namespace tessaline::report {

class HTMLRenderer final : public Renderer {
 public:
  util::Result<void> Render(std::string& out, const Report& report) const override;
};

}  // namespace tessaline::report
