/*
 * Copies the node's preflight switches one to one into a CheckerConfig; only the timeout changes,
 * with a non-positive value becoming the 10-second default.
 */
#include "preflight/checker_config.hpp"

namespace tessaline::preflight {

CheckerConfig ConfigFromNode(const ::tessaline::config::PreflightConfig& node) {
  CheckerConfig out;
  out.BlockCriticalCVEs = node.BlockCriticalCVEs;
  out.BlockHighCVEs = node.BlockHighCVEs;
  out.RequireAttestation = node.RequireAttestation;
  out.RequireSBOM = node.RequireSBOM;
  out.LedgerTimeout = node.Timeout.count() <= 0 ? k_default_ledger_timeout : node.Timeout;
  out.FailOpen = node.FailOpen;
  return out;
}

}  // namespace tessaline::preflight
