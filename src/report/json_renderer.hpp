// The report as one JSON document for tools: two-space indentation, a final line end, members in
// the model's order, "<" ">" "&" in texts written as \u003c \u003e \u0026, framework maps in key
// order. `demo` says whether the results are the demonstration data (with `demo_reason`, the
// ledger's error, when they are).
#pragma once

#include <nlohmann/json.hpp>

#include "report/renderer.hpp"

namespace tessaline::report {

class JSONRenderer final : public Renderer {
 public:
  util::Result<void> Render(std::string& out, const Report& report) const override;
};

// The JSON tree JSONRenderer writes.
nlohmann::ordered_json ReportJSON(const Report& report);

}  // namespace tessaline::report
