/*
 * Builds the per-process state from the global flags in a fixed order (configuration, logger,
 * directories, trust policy), returning the first failure wrapped with the step that failed, and
 * moves the three results into one heap-allocated ProcessState.
 */
#include "cli/startup.hpp"

#include <utility>

#include "config/load_config.hpp"
#include "config/trust_policy_file.hpp"

namespace tessaline::cli {

util::Result<std::unique_ptr<ProcessState>> RunStartup(const GlobalOptions& globals) {
  auto config = config::LoadConfig(globals.config_path);
  if (!config) return util::Fail(util::Wrap(config.error(), "failed to load config"));

  // A log output that cannot be opened must not stop the command: logging is off for this run.
  const config::LoggingConfig& logging_config = config->Logging;
  auto logger =
      logging::New(logging_config.Level, logging_config.Format, logging_config.OutputPath);
  logging::Logger chosen = logger ? std::move(*logger) : logging::NewDiscard();

  // Directories come from the loaded configuration, so environment overrides applied by LoadConfig
  // decide which paths get created.
  if (auto created = config->EnsureDirectories(); !created) {
    return util::Fail(util::Wrap(created.error(), "failed to create directories"));
  }

  auto trust_policy = config::LoadTrustPolicy(config->TrustPolicyPath);
  if (!trust_policy) {
    return util::Fail(util::Wrap(trust_policy.error(), "failed to load trust policy"));
  }

  return std::make_unique<ProcessState>(
      ProcessState{std::move(*config), std::move(chosen), std::move(*trust_policy)});
}

}  // namespace tessaline::cli
