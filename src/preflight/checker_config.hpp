// What the pre-flight checker asks of an image, filled from the node configuration's preflight
// section.
#pragma once

#include <chrono>

#include "config/config.hpp"

namespace tessaline::preflight {

// The pre-flight and recording time-out a zero timeout stands for.
inline constexpr std::chrono::seconds k_default_ledger_timeout{10};

struct CheckerConfig {
  bool BlockCriticalCVEs = false;
  bool BlockHighCVEs = false;
  bool RequireAttestation = false;
  bool RequireSBOM = false;
  // Bounds each ledger request: the callers build the checker's client with the same value. Also
  // the longest a command waits at exit for a background recording.
  std::chrono::nanoseconds LedgerTimeout = k_default_ledger_timeout;
  // Proceed with a warning when the ledger is unreachable.
  bool FailOpen = false;
};

// The node's preflight settings; a timeout of 0 (or less) becomes 10 seconds.
CheckerConfig ConfigFromNode(const ::tessaline::config::PreflightConfig& node);

}  // namespace tessaline::preflight
