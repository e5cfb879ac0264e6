/*
 * Turns a pre-flight verdict into ordered JSON and picks the text that explains a block. Each
 * check object keeps the key order name, passed, severity, message, and the result object nests
 * those objects in Checks order after passed, blocked and any warnings.
 */
#include "preflight/result.hpp"

namespace tessaline::preflight {

nlohmann::ordered_json ToJSON(const Check& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = check.Name;
  out["passed"] = check.Passed;
  out["severity"] = check.Severity;
  out["message"] = check.Message;
  return out;
}

nlohmann::ordered_json ToJSON(const Result& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["passed"] = result.Passed;
  out["blocked"] = result.Blocked;
  if (!result.Warnings.empty()) out["warnings"] = result.Warnings;
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const auto& check : result.Checks) checks.push_back(ToJSON(check));
  out["checks"] = std::move(checks);
  return out;
}

// Scans in Checks order, so the earliest failing check supplies the reason; with no failing check,
// or no checks at all, the fixed fallback text is returned.
std::string BlockReason(const Result& result) {
  for (const auto& check : result.Checks) {
    if (!check.Passed) return check.Message;
  }
  return "one or more checks failed";
}

}  // namespace tessaline::preflight
