/*
 * Derives the report's compliance rate and overall status from its image counters.
 */
#include "report/model.hpp"

namespace tessaline::report {

double Report::ComplianceRate() const {
  if (TotalImages == 0) return 0;
  // For example, 3 compliant images out of 4 give 75.
  return static_cast<double>(CompliantImages) / static_cast<double>(TotalImages) * 100;
}

std::string_view Report::OverallStatus() const {
  if (NonCompliantImages == 0 && TotalImages > 0) return "COMPLIANT";
  if (CompliantImages > 0) return "PARTIAL";
  return "NON-COMPLIANT";
}

}  // namespace tessaline::report
