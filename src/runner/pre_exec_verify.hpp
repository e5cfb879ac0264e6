// The two checks of an instance's manifest before its container runs: one early, in the node's
// enforcement mode, and one just before the exec, always strict and with the root file system
// hashed, so that a manifest or root file system swapped after the first check is still caught.
#pragma once

#include <string>

#include "config/config.hpp"
#include "config/environment.hpp"
#include "config/trust_policy.hpp"
#include "instance/instance_spec.hpp"
#include "logging/logger.hpp"
#include "util/error.hpp"
#include "verify/enforcement_context.hpp"

namespace tessaline::runner {

// What the checks read besides the instance file.
struct VerifyEnvironment {
  // Null: no configuration was loaded (the node then counts as a production node).
  const config::Config* config = nullptr;
  // Null: the enforcer's built-in default policy.
  const config::TrustPolicy* trust_policy = nullptr;
  // TESSALINE_REQUIRE_ENFORCED_CHANNEL, TESSALINE_MODE, TESSALINE_SIGNATURE_FAILURE_ACTION.
  config::EnvLookup environment = config::ProcessEnvironment();
  // Null: the process's default logger.
  const logging::Logger* logger = nullptr;
  std::string instance;
  // Hashing threads of the root file system check (0: one per processor).
  unsigned rootfs_threads = 0;
};

struct runVerifyResult {
  bool Skipped = false;  // the instance file names no manifest
  bool Allowed = false;
  std::string Mode;
  std::string Warning;
};

// "required" when the node is a production node or an enforced channel is required, else the
// mode that TESSALINE_MODE and TESSALINE_SIGNATURE_FAILURE_ACTION give.
std::string resolveRunVerifyMode(
    bool production_node, bool enforced_channel,
    const config::EnvLookup& environment = config::ProcessEnvironment());

// The first check. A refused manifest is an error: "verify-before-run: signature verification
// failed for <id>: <reason>"; others: "verify-before-run: load manifest <q>: <cause>",
// "verify-before-run: enforcement error: <cause>".
util::Result<runVerifyResult> verifyManifestBeforeRun(const verify::EnforcementContext& context,
                                                      const instance::InstanceSpec& spec,
                                                      const VerifyEnvironment& env);

// The second check: the manifest again in "required" mode, then the root file system against it.
// Errors: "run-time manifest load <path>: <cause>", "run-time signature enforcement error:
// <cause>", "run-time signature verification failed (TOCTOU guard): <reason>", "run-time rootfs
// integrity check failed (TOCTOU guard): <cause>".
util::Result<void> verifyManifestAndRootfsBeforeExec(const verify::EnforcementContext& context,
                                                     const instance::InstanceSpec& spec,
                                                     const std::string& rootfs,
                                                     const VerifyEnvironment& env);

}  // namespace tessaline::runner
