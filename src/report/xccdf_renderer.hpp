// The report as an XCCDF 1.2 benchmark for SCAP checklist tools: one Profile and one Group of
// Rules per framework, and a TestResult holding every rule's result and the score.
#pragma once

#include <string>
#include <string_view>

#include "report/renderer.hpp"

namespace tessaline::report {

// The `system` of every rule's check.
inline constexpr std::string_view k_xccdf_check_system = "urn:quorrelin:tess:compliance:evidence";

class XCCDFRenderer final : public Renderer {
 public:
  // Rule identifiers that come out the same once made safe ("a b" and "a_b") are told apart by a
  // suffix ("_2", "_3", ...) in document order, since the schema refuses duplicates; profiles and
  // groups likewise.
  util::Result<void> Render(std::string& out, const Report& report) const override;
};

// `text` with every character other than ASCII letters, digits, "_", "." and "-" replaced by one
// "_" (a multi-byte character, and each byte that is not UTF-8, counting as one).
std::string xccdfSafeID(std::string_view text);

// The XCCDF result of a requirement status: "pass", "fail", "notapplicable" (n/a), "notchecked"
// (manual), else "unknown".
std::string_view XCCDFResult(std::string_view status);

}  // namespace tessaline::report
