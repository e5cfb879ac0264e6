// The fixed demonstration data that previews a report's layout when the ledger cannot be asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/model.hpp"

namespace tessaline::report {

// One framework of the demonstration set and the key `--framework` selects it by.
struct DemoFramework {
  std::string_view filter_key;
  FrameworkReport report;
};

// The six frameworks in their order: EU AI Act, NIST AI RMF, ISO 42001, NIST 800-171,
// CMMC Level 2, Iron Bank Registry.
std::vector<DemoFramework> DemoFrameworks();
// The five images, each with a framework map over the six framework names.
std::vector<ImageReport> DemoImages();
FIPSReport DemoFIPS();

// Fills `report` (title, time and author already set) with the demonstration data, filtered by
// framework keys and image names as the options ask, counted, with its recommendations.
void FillDemoReport(Report& report, const std::vector<std::string>& frameworks,
                    const std::vector<std::string>& images);

// The recommendations of a report: per image (unattested, no SBOM, critical CVEs, high CVEs),
// then per framework every failing requirement with a remediation.
std::vector<Recommendation> DeriveRecommendations(const Report& report);

}  // namespace tessaline::report
