/*
 * Runs the ledger pre-flight checks for one image and records deployment events. Check pings the
 * ledger first and, on failure, returns a result shaped by FailOpen without running anything else.
 * Otherwise the four check_ methods each append named entries to the same Result: block marks it
 * failed and blocked, while pass only appends. RecordDeployment hands the ledger request to
 * detail::StartRecording, so the caller does not wait for it.
 */
#include "preflight/checker.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>
#include <utility>

#include "preflight/recordings.hpp"
#include "util/quote.hpp"

namespace tessaline::preflight {

Checker::Checker(std::shared_ptr<ledger::Client> client, CheckerConfig config,
                 logging::Logger logger, config::EnvLookup env)
    : m_client(std::move(client)),
      m_config(config),
      m_logger(std::move(logger)),
      m_env(std::move(env)) {
  // A zero or negative LedgerTimeout becomes k_default_ledger_timeout, so this checker never hands
  // StartRecording a wait of zero or less.
  if (m_config.LedgerTimeout <= std::chrono::nanoseconds::zero()) {
    m_config.LedgerTimeout = k_default_ledger_timeout;
  }
}

std::unique_ptr<Checker> NewChecker(std::shared_ptr<ledger::Client> client, CheckerConfig config,
                                    logging::Logger logger, config::EnvLookup env) {
  return std::make_unique<Checker>(std::move(client), config, std::move(logger), std::move(env));
}

void Checker::block(Result& result, std::string_view name, std::string_view severity,
                    std::string message) const {
  // Any single block flips the whole result, and nothing in this file sets Passed back to true
  // after a block.
  result.Passed = false;
  result.Blocked = true;
  m_logger.Warn("preflight check failed", "check", name, "severity", severity, "message", message);
  result.Checks.push_back({std::string(name), false, std::string(severity), std::move(message)});
}

namespace {

// Unlike block, pass leaves Passed and Blocked untouched and logs nothing, so it cannot undo an
// earlier block.
void pass(Result& result, std::string_view name, std::string_view severity, std::string message) {
  result.Checks.push_back({std::string(name), true, std::string(severity), std::move(message)});
}

}  // namespace

Result Checker::Check(std::string_view image_digest) {
  Result result;
  if (auto ping = m_client->Ping(); !ping) {
    std::string text = fmt::format("Tallowmere unreachable: {}", ping.error().message());
    m_logger.Error("preflight: ledger unreachable", "error", ping.error());
    // Fail-open still records the connectivity check as failed with high severity, but leaves the
    // result passing and unblocked, with the message also in Warnings.
    if (m_config.FailOpen) {
      result.Passed = true;
      result.Blocked = false;
      result.Warnings.push_back(text);
      result.Checks.push_back({"ledger_connectivity", false, k_severity_high,
                               text + " (fail-open: proceeding with warning)"});
    } else {
      result.Passed = false;
      result.Blocked = true;
      // Only this path fills Result::Error; blocks from the individual checks leave it untouched.
      result.Error = util::WrapAs(ping.error(), text + " (fail-closed: blocking deployment)");
      result.Checks.push_back({"ledger_connectivity", false, k_severity_critical,
                               text + " (fail-closed: blocking deployment)"});
    }
    // With the ledger unreachable, none of the four checks is attempted in either mode.
    return result;
  }
  // Each check runs even after an earlier one blocked, so the result lists every failure, not just
  // the first.
  check_attestation(result, image_digest);
  check_cves(result, image_digest);
  check_sbom(result, image_digest);
  check_compliance_labels(result, image_digest);
  return result;
}

void Checker::check_attestation(Result& result, std::string_view image_digest) {
  if (!m_config.RequireAttestation) {
    pass(result, "attestation", k_severity_info, "attestation check skipped (not required)");
    return;
  }
  auto attestation = m_client->GetAttestation(image_digest);
  if (!attestation) {
    block(result, "attestation", k_severity_critical,
          fmt::format("failed to query attestation: {}", attestation.error().message()));
    return;
  }
  // The query succeeded but returned no attestation, which blocks just as a failed query does.
  if (!*attestation) {
    block(result, "attestation", k_severity_critical, "no attestation found for image");
    return;
  }
  auto verified = m_client->VerifyAttestation(image_digest);
  if (!verified) {
    block(result, "attestation_signature", k_severity_critical,
          fmt::format("attestation signature verification failed: {}", verified.error().message()));
    return;
  }
  // The ledger holding no verification result for an attestation it has just returned is not a
  // valid signature.
  if (!*verified) {
    block(result, "attestation_signature", k_severity_critical,
          "attestation signatures invalid: no verification result from the ledger");
    return;
  }
  // Each failure above stops at a single attestation_signature entry. Only when all steps succeed
  // are both attestation and attestation_signature recorded as passing.
  if (!(*verified)->Valid) {
    block(result, "attestation_signature", k_severity_critical,
          fmt::format("attestation signatures invalid: {}", (*verified)->Error));
    return;
  }
  const ledger::Attestation& found = **attestation;
  pass(result, "attestation", k_severity_info,
       fmt::format("attestation verified (trust_level={}, signers={})", found.TrustLevel,
                   found.SignatureCount));
  pass(result, "attestation_signature", k_severity_info, "attestation signatures valid");
}

void Checker::check_cves(Result& result, std::string_view image_digest) {
  if (!m_config.BlockCriticalCVEs && !m_config.BlockHighCVEs) {
    pass(result, "cve_scan", k_severity_info, "CVE blocking disabled");
    return;
  }
  auto report = m_client->GetCVEStatus(image_digest);
  if (!report) {
    block(result, "cve_scan", k_severity_high,
          fmt::format("failed to query CVE status: {}", report.error().message()));
    return;
  }
  // A missing scan report only warns and passes at medium severity, unlike a failed query, which
  // blocks.
  if (!*report) {
    result.Warnings.push_back("no CVE scan data available");
    pass(result, "cve_scan", k_severity_medium, "no CVE scan data available (warning)");
    return;
  }
  const ledger::CVESummary& summary = (*report)->Summary;
  // Critical takes precedence and at most one CVE block is recorded. With Critical 2, High 5 and
  // both switches on, only "2 critical CVE(s) found" appears. With only BlockCriticalCVEs on,
  // Critical 0 and High 5 passes.
  if (m_config.BlockCriticalCVEs && summary.Critical > 0) {
    block(result, "cve_critical", k_severity_critical,
          fmt::format("{} critical CVE(s) found", summary.Critical));
  } else if (m_config.BlockHighCVEs && summary.High > 0) {
    block(result, "cve_high", k_severity_high,
          fmt::format("{} high-severity CVE(s) found", summary.High));
  } else {
    pass(result, "cve_scan", k_severity_info,
         fmt::format("CVE scan passed (C:{} H:{} M:{} L:{})", summary.Critical, summary.High,
                     summary.Medium, summary.Low));
  }
}

void Checker::check_sbom(Result& result, std::string_view image_digest) {
  if (!m_config.RequireSBOM) {
    pass(result, "sbom", k_severity_info, "SBOM check skipped (not required)");
    return;
  }
  auto sbom = m_client->GetSBOM(image_digest);
  if (!sbom) {
    block(result, "sbom", k_severity_high,
          fmt::format("failed to query SBOM: {}", sbom.error().message()));
    return;
  }
  if (!*sbom) {
    block(result, "sbom", k_severity_high, "no SBOM found for image");
    return;
  }
  pass(
      result, "sbom", k_severity_info,
      fmt::format("SBOM present (format={}, packages={})", (*sbom)->Format, (*sbom)->PackageCount));
}

void Checker::check_compliance_labels(Result& result, std::string_view image_digest) {
  auto status = m_client->GetComplianceStatus(image_digest);
  // A ledger error here never blocks; it becomes a warning and a medium-severity pass.
  if (!status) {
    result.Warnings.push_back(
        fmt::format("compliance check unavailable: {}", status.error().message()));
    pass(result, "compliance_labels", k_severity_medium,
         fmt::format("compliance data unavailable: {}", status.error().message()));
    return;
  }
  if (!*status) {
    pass(result, "compliance_labels", k_severity_info, "no compliance labels on image");
    return;
  }
  const ledger::ComplianceLabels& labels = (*status)->Labels;
  if (!labels.ITARControlled && labels.CUICategory.empty()) {
    pass(result, "compliance_labels", k_severity_info, "compliance labels OK");
    return;
  }
  // Without an env lookup the clearance is empty. Any value other than exactly "cui" or "itar"
  // counts as no clearance, so "ITAR" or "secret" shows as "" in the messages.
  std::string clearance = m_env ? m_env("NODE_CLEARANCE_LEVEL").value_or("") : "";
  if (clearance != "cui" && clearance != "itar") clearance.clear();
  if (labels.ITARControlled) {
    // A missing "itar" clearance returns at once, so a CUI label on the same image gets no entry
    // of its own.
    if (clearance != "itar") {
      block(result, "compliance_itar", k_severity_critical,
            fmt::format("ITAR-controlled image blocked: node clearance is {}, requires \"itar\"",
                        util::Quote(clearance)));
      return;
    }
    pass(result, "compliance_itar", k_severity_info, "ITAR-controlled image: node is ITAR-cleared");
  }
  if (!labels.CUICategory.empty()) {
    // An "itar" clearance also covers CUI, so an image with both labels and clearance "itar" gets
    // two passing entries.
    if (clearance == "cui" || clearance == "itar") {
      pass(result, "compliance_cui", k_severity_info,
           fmt::format("CUI image (category={}): node clearance {} is sufficient",
                       labels.CUICategory, util::Quote(clearance)));
    } else {
      block(result, "compliance_cui", k_severity_critical,
            fmt::format("CUI image (category={}) blocked: node clearance is {}, requires \"cui\" "
                        "or \"itar\"",
                        labels.CUICategory, util::Quote(clearance)));
    }
  }
}

void Checker::RecordDeployment(ledger::DeploymentEvent event) {
  // Copied before the event is moved into the task, so the catch below can still name the event.
  std::string image_digest = event.ImageDigest;
  std::string action = event.Action;
  // The task holds its own copies of the client pointer and logger, so it can keep running after
  // this Checker is gone.
  auto task = [client = m_client, event = std::move(event), logger = m_logger]() {
    auto recorded = client->RecordDeployment(event);
    if (!recorded) {
      logger.Error("preflight: failed to record deployment event", "image_digest",
                   event.ImageDigest, "action", event.Action, "error", recorded.error());
    } else {
      logger.Info("preflight: deployment event recorded", "image_digest", event.ImageDigest,
                  "action", event.Action, "node", event.NodeID);
    }
  };
  // A failure to start the background task is only logged, never passed on to the caller.
  try {
    detail::StartRecording(m_config.LedgerTimeout, std::move(task));
  } catch (const std::exception& e) {
    m_logger.Error("preflight: failed to record deployment event", "image_digest", image_digest,
                   "action", action, "error", util::Errorf("start background task: {}", e.what()));
  }
}

ledger::DeploymentEvent LifecycleEvent(std::string_view manifest_id, std::string_view action,
                                       std::string_view node_id) {
  ledger::DeploymentEvent event;
  event.ImageDigest = std::string(manifest_id);
  event.NodeID = std::string(node_id);
  event.Action = std::string(action);
  // Only these four members are set.
  event.Actor = "cli";
  return event;
}

std::unique_ptr<Checker> NewRecordingChecker(const std::string& ledger_url,
                                             const std::string& api_key, logging::Logger logger) {
  // The default CheckerConfig turns off the attestation, CVE and SBOM checks and fail-open. The
  // compliance check has no switch and would still run under Check.
  std::shared_ptr<ledger::Client> client =
      ledger::NewHTTPClient(ledger_url, api_key, ledger::k_default_ledger_timeout);
  CheckerConfig config;
  config.LedgerTimeout = k_default_ledger_timeout;
  return NewChecker(std::move(client), config, std::move(logger));
}

}  // namespace tessaline::preflight
