/*
 * Runs two manifest checks for an instance. verifyManifestBeforeRun loads the signed manifest and
 * enforces its signature in the mode resolveRunVerifyMode picks. verifyManifestAndRootfsBeforeExec
 * repeats the signature check with the admission configuration, then hashes the root file system
 * against that manifest. Both take their logger, trust policy, configuration and environment from
 * a VerifyEnvironment, and both return without error when CONTAINER_MANIFEST is empty or absent.
 */
#include "runner/pre_exec_verify.hpp"

#include "manifest/read.hpp"
#include "runner/rootfs_verify.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "verify/enforcer.hpp"

namespace tessaline::runner {
namespace {

// Falls back to the process's default logger when none was given.
const logging::Logger& logger_of(const VerifyEnvironment& env) {
  return env.logger != nullptr ? *env.logger : logging::Default();
}

std::string spec_value(const instance::InstanceSpec& spec, const std::string& key) {
  auto it = spec.find(key);
  return it == spec.end() ? std::string() : it->second;
}

// Only these exact spellings count. Values are neither trimmed nor lower-cased, so "YES" or "1 "
// leave the requirement off.
bool enforced_channel_required(const config::EnvLookup& environment) {
  const std::optional<std::string> value = environment("TESSALINE_REQUIRE_ENFORCED_CHANNEL");
  if (!value) return false;
  return *value == "1" || *value == "yes" || *value == "true" || *value == "require" ||
         *value == "required";
}

}  // namespace

std::string resolveRunVerifyMode(bool production_node, bool enforced_channel,
                                 const config::EnvLookup& environment) {
  // Either flag forces "required". Only otherwise do TESSALINE_MODE and the failure action choose,
  // through the default enforcer configuration.
  if (production_node || enforced_channel) return verify::k_mode_required;
  return verify::DefaultEnforcerConfig(environment).Mode;
}

util::Result<runVerifyResult> verifyManifestBeforeRun(const verify::EnforcementContext& context,
                                                      const instance::InstanceSpec& spec,
                                                      const VerifyEnvironment& env) {
  const logging::Logger& logger = logger_of(env);
  // With no configuration loaded the node counts as a production node, which makes the mode
  // "required".
  const bool production = env.config == nullptr || env.config->IsProductionNode();
  const std::string path = spec_value(spec, "CONTAINER_MANIFEST");
  if (path.empty()) {
    logger.Info(
        "verify-before-run: no CONTAINER_MANIFEST in spec, skipping signature re-verification",
        "production_node", production);
    runVerifyResult skipped;
    // A skip still counts as allowed, so the run goes on; callers tell it apart by Skipped.
    skipped.Skipped = true;
    skipped.Allowed = true;
    return skipped;
  }
  auto reading = manifest::Load(path, {.signed_payload = true});
  if (!reading) {
    return util::Fail(util::Wrap(
        reading.error(), fmt::format("verify-before-run: load manifest {}", util::Quote(path))));
  }
  const shared::TessalineManifest& manifest = reading->record;
  const std::string mode =
      resolveRunVerifyMode(production, enforced_channel_required(env.environment), env.environment);

  verify::EnforcerConfig config;
  config.Mode = mode;
  // Without a policy in the environment, the configuration's own default trust policy stays.
  if (env.trust_policy != nullptr) config.TrustPolicy = *env.trust_policy;
  config.Logger = logger;
  const verify::SignatureEnforcer enforcer = verify::NewSignatureEnforcer(std::move(config));
  auto result = enforcer.EnforceSignature(context, manifest, &*reading->payload);
  if (!result) {
    return util::Fail(util::Wrap(result.error(), "verify-before-run: enforcement error"));
  }
  // A refusal becomes an error rather than a result with Allowed false, so a successful return
  // always carries Allowed true.
  if (!result->Allowed) {
    return util::Failf("verify-before-run: signature verification failed for {}: {}", manifest.ID,
                       result->Error);
  }
  return runVerifyResult{
      .Skipped = false, .Allowed = true, .Mode = result->Mode, .Warning = result->Warning};
}

util::Result<void> verifyManifestAndRootfsBeforeExec(const verify::EnforcementContext& context,
                                                     const instance::InstanceSpec& spec,
                                                     const std::string& rootfs,
                                                     const VerifyEnvironment& env) {
  const logging::Logger& logger = logger_of(env);
  // The value is trimmed here, so a value of only spaces counts as no manifest.
  const std::string path(util::TrimSpace(spec_value(spec, "CONTAINER_MANIFEST")));
  if (path.empty()) {
    logger.Warn(
        "run: no CONTAINER_MANIFEST in spec; skipping run-time signature/rootfs "
        "re-verification",
        "instance", env.instance);
    return {};
  }
  auto reading = manifest::Load(path, {.signed_payload = true});
  if (!reading) {
    return util::Fail(util::Wrap(reading.error(), fmt::format("run-time manifest load {}", path)));
  }
  const shared::TessalineManifest& manifest = reading->record;
  // AdmissionEnforcerConfig needs a policy, so DefaultTrustPolicy is supplied when the environment
  // has none.
  const config::TrustPolicy policy =
      env.trust_policy != nullptr ? *env.trust_policy : config::DefaultTrustPolicy();
  // Strict whatever mode the first check used; its records go where the run's own go.
  verify::EnforcerConfig config = verify::AdmissionEnforcerConfig(policy);
  config.Logger = logger;
  const verify::SignatureEnforcer enforcer = verify::NewSignatureEnforcer(std::move(config));
  auto result = enforcer.EnforceSignature(context, manifest, &*reading->payload);
  if (!result) {
    return util::Fail(util::Wrap(result.error(), "run-time signature enforcement error"));
  }
  if (!result->Allowed) {
    return util::Failf("run-time signature verification failed (TOCTOU guard): {}", result->Error);
  }
  // The root file system is hashed only after the signature has passed, so the digests it is
  // compared with come from a manifest verified moments before.
  RootfsVerifyOptions options;
  options.logger = &logger;
  options.instance = env.instance;
  options.threads = env.rootfs_threads;
  if (auto verified = verifyRootfsAgainstManifest(manifest, rootfs, options); !verified) {
    return util::Fail(
        util::Wrap(verified.error(), "run-time rootfs integrity check failed (TOCTOU guard)"));
  }
  // Logged only once both the signature check and the root file system check have passed.
  logger.Info("run: run-time manifest signature + rootfs re-verified", "instance", env.instance,
              "manifest", manifest.ID, "type", result->SignatureType);
  return {};
}

}  // namespace tessaline::runner
