// Asks the ledger whether an image may run on this node, and records lifecycle events in the
// ledger's deployment trail without delaying the command.
#pragma once

#include <memory>
#include <string_view>

#include "config/environment.hpp"
#include "ledger/client.hpp"
#include "logging/logger.hpp"
#include "preflight/checker_config.hpp"
#include "preflight/result.hpp"

namespace tessaline::preflight {

class Checker {
 public:
  // `env` supplies NODE_CLEARANCE_LEVEL.
  Checker(std::shared_ptr<ledger::Client> client, CheckerConfig config, logging::Logger logger,
          config::EnvLookup env = config::ProcessEnvironment());

  // The pre-flight of one image (callers pass its manifest ID): the ledger's health, then the
  // attestation, CVE, SBOM and compliance-label checks, all of them, in that order. Every failure
  // is a check or a warning in the result.
  Result Check(std::string_view image_digest);

  // Sends `event` to the ledger from a background task and returns at once. The outcome is only
  // logged ("preflight: deployment event recorded" or "preflight: failed to record deployment
  // event"). The client is shared with that task, which uses it for this one request; the wait at
  // process exit is bounded by the configured LedgerTimeout (see recordings.hpp).
  void RecordDeployment(ledger::DeploymentEvent event);

  const CheckerConfig& config() const { return m_config; }

 private:
  void block(Result& result, std::string_view name, std::string_view severity,
             std::string message) const;
  void check_attestation(Result& result, std::string_view image_digest);
  void check_cves(Result& result, std::string_view image_digest);
  void check_sbom(Result& result, std::string_view image_digest);
  void check_compliance_labels(Result& result, std::string_view image_digest);

  std::shared_ptr<ledger::Client> m_client;
  CheckerConfig m_config;
  logging::Logger m_logger;
  config::EnvLookup m_env;
};

std::unique_ptr<Checker> NewChecker(std::shared_ptr<ledger::Client> client, CheckerConfig config,
                                    logging::Logger logger,
                                    config::EnvLookup env = config::ProcessEnvironment());

// The event a lifecycle command records: image_digest the manifest ID, node_id the host name,
// actor "cli", `action` one of "deploy", "stop", "destroy", "freeze", "thaw"; every other member
// empty or zero.
ledger::DeploymentEvent LifecycleEvent(std::string_view manifest_id, std::string_view action,
                                       std::string_view node_id);

// The checker the lifecycle commands record with: a client for `ledger_url` and `api_key` with a
// 10-second time-out, every check off, a 10-second LedgerTimeout.
std::unique_ptr<Checker> NewRecordingChecker(const std::string& ledger_url,
                                             const std::string& api_key, logging::Logger logger);

}  // namespace tessaline::preflight
