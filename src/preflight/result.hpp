// The verdict of a pre-flight run: named checks in the order they were made, the overall outcome
// and non-blocking warnings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::preflight {

inline constexpr const char* k_severity_info = "info";
inline constexpr const char* k_severity_medium = "medium";
inline constexpr const char* k_severity_high = "high";
inline constexpr const char* k_severity_critical = "critical";

// One line of the verdict.
struct Check {
  std::string Name;
  // True when the check did not fail.
  bool Passed = false;
  // "info", "medium", "high" or "critical".
  std::string Severity;
  std::string Message;

  bool operator==(const Check&) const = default;
};

struct Result {
  // Starts true; false once any check blocks.
  bool Passed = true;
  // True once any check blocks.
  bool Blocked = false;
  std::vector<std::string> Warnings;
  std::vector<Check> Checks;
  // Set only when the ledger is unreachable and the checker fails closed. Not serialised.
  std::optional<util::Error> Error;
};

// {"passed":..,"blocked":..,"warnings":[..] (left out when empty),"checks":[{"name","passed",
// "severity","message"}]}
nlohmann::ordered_json ToJSON(const Check& check);
nlohmann::ordered_json ToJSON(const Result& result);

// Why a blocked run stops the command: the message of the first check that did not pass, or
// "one or more checks failed" when every check passed.
std::string BlockReason(const Result& result);

}  // namespace tessaline::preflight
