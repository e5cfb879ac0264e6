/*
 * Runs five passes of checks in a fixed order, and TRY returns the first failure, so no later pass
 * runs. The first two passes look for control characters in every manifest text the unit or
 * settings file carries. The third covers the desktop variables and mounts. Then check_line_ends
 * guards the texts written bare at the end of a line, and check_persistent_paths keeps the host
 * directories of persistent paths inside the data root. Messages name the field by its manifest
 * key, with a list index where the field is a list.
 */
#include "unit/unit_fields.hpp"

#include <fmt/format.h>

#include "manifest/control_chars.hpp"
#include "manifest/validate.hpp"
#include "util/quote.hpp"

namespace tessaline::unit {
namespace {

using manifest::ContainsControlChars;

util::Result<void> check_field(const std::string& name, const std::string& value) {
  if (ContainsControlChars(value)) {
    // The message quotes the field name, not the value, so the offending text never appears in it.
    return util::Failf("field {} contains illegal control characters", util::Quote(name));
  }
  return {};
}

util::Result<void> check_list(const std::string& name, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // Elements are numbered from zero, so a bad third cmd word is reported as runtime.cmd[2].
    TRY(check_field(fmt::format("{}[{}]", name, i), values[i]));
  }
  return {};
}

// The fields whose checks the unit format has always named, in their fixed order.
util::Result<void> check_runtime_fields(const shared::TessalineManifest& m) {
  TRY(check_field("id", m.ID));
  TRY(check_field("version", m.Version));
  TRY(check_field("runtime.workdir", m.Runtime.Workdir));
  TRY(check_field("runtime.user", m.Runtime.User));
  for (const auto& [key, value] : m.Runtime.Env) {
    // Keys and values share one message keyed by the key alone, so a bad value is reported under
    // its key.
    if (ContainsControlChars(key) || ContainsControlChars(value)) {
      return util::Failf("env {} contains illegal control characters", util::Quote(key));
    }
  }
  TRY(check_list("runtime.entrypoint", m.Runtime.Entrypoint));
  TRY(check_list("runtime.cmd", m.Runtime.Cmd));
  // Resource and host-name fields exist only with deployment hints; without them these checks are
  // skipped.
  if (const auto& hints = m.DeploymentSpecs.Tessaline) {
    TRY(check_field("resources.memory_max", hints->Resources.MemoryMax));
    TRY(check_field("resources.memory_min", hints->Resources.MemoryMin));
    TRY(check_field("resources.cpu_quota", hints->Resources.CPUQuota));
    TRY(check_field("network.hostname", hints->Network.Hostname));
  }
  return {};
}

// Everything else of the manifest that reaches the unit or the settings file. A line feed in any
// of them would start a directive of its own (even from inside a comment).
util::Result<void> check_other_fields(const shared::TessalineManifest& m) {
  const shared::SecurityInfo& s = m.Security;
  TRY(check_field("security.landlock_template", s.LandlockTemplate));
  TRY(check_field("security.landlock_policy_ref", s.LandlockPolicyRef));
  TRY(check_field("security.seccomp_profile", s.SeccompProfile));
  TRY(check_list("security.inaccessible_paths", s.InaccessiblePaths));
  TRY(check_list("security.capabilities_dropped", s.CapabilitiesDropped));
  TRY(check_list("security.capabilities_required", s.CapabilitiesRequired));
  TRY(check_field("security.fips_config_path", s.FIPSConfigPath));
  TRY(check_field("security.fips_provider_path", s.FIPSProviderPath));
  TRY(check_field("security.cmvp_certificate", s.CMVPCertificate));
  TRY(check_field("security.crypto_policy", s.CryptoPolicy));
  const auto& hints = m.DeploymentSpecs.Tessaline;
  // Without deployment hints none of the fields below exist, so the check passes here.
  if (!hints) return {};
  TRY(check_list("nspawn_options.capability", hints->NspawnOptions.Capabilities));
  for (size_t i = 0; i < hints->Storage.WritablePaths.size(); ++i) {
    TRY(check_field(fmt::format("storage.writable_paths[{}].path", i),
                    hints->Storage.WritablePaths[i].Path));
  }
  for (size_t i = 0; i < hints->Network.Ports.size(); ++i) {
    TRY(check_field(fmt::format("network.ports[{}].protocol", i),
                    hints->Network.Ports[i].Protocol));
  }
  if (const auto& check = hints->HealthCheck) {
    TRY(check_field("health_check.interval", check->Interval));
    TRY(check_field("health_check.timeout", check->Timeout));
    TRY(check_field("health_check.path", check->Path));
    TRY(check_field("health_check.command", check->Command));
  }
  return {};
}

util::Result<void> check_desktop(const std::map<std::string, std::string>* vars,
                                 const std::vector<std::string>* mounts) {
  // Either pointer may be null, meaning nothing to check; with both null the check passes. Mounts
  // have no key, so the message quotes the whole mount text.
  if (vars != nullptr) {
    for (const auto& [key, value] : *vars) {
      if (ContainsControlChars(key) || ContainsControlChars(value)) {
        return util::Failf("desktop variable {} contains illegal control characters",
                           util::Quote(key));
      }
    }
  }
  if (mounts != nullptr) {
    for (const std::string& mount : *mounts) {
      if (ContainsControlChars(mount)) {
        return util::Failf("desktop mount {} contains illegal control characters",
                           util::Quote(mount));
      }
    }
  }
  return {};
}

// An odd number of backslashes at the end of a line continues it onto the next one.
util::Result<void> check_line_end(const std::string& name, const std::string& value) {
  size_t backslashes = 0;
  // Counts only the trailing run of backslashes. A value ending in two passes because the pair
  // reads as one escaped backslash, while three fail. An empty value counts zero and passes.
  while (backslashes < value.size() && value[value.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  if (backslashes % 2 == 1) {
    return util::Failf("field {} ends with a backslash, which would continue the line",
                       util::Quote(name));
  }
  return {};
}

util::Result<void> check_line_ends(const shared::TessalineManifest& m) {
  TRY(check_line_end("version", m.Version));            // Description=
  TRY(check_line_end("runtime.user", m.Runtime.User));  // User= of the settings file
  const auto& hints = m.DeploymentSpecs.Tessaline;
  if (!hints) return {};
  TRY(check_line_end("resources.memory_max", hints->Resources.MemoryMax));
  TRY(check_line_end("resources.memory_min", hints->Resources.MemoryMin));
  TRY(check_line_end("resources.cpu_quota", hints->Resources.CPUQuota));
  // Of the health-check texts, only the interval is written bare at a line end (WatchdogSec=); the
  // timeout, path and command are quoted.
  if (hints->HealthCheck)
    TRY(check_line_end("health_check.interval", hints->HealthCheck->Interval));
  return {};
}

util::Result<void> check_persistent_paths(const shared::TessalineManifest& m) {
  const auto& hints = m.DeploymentSpecs.Tessaline;
  if (!hints) return {};
  for (size_t i = 0; i < hints->Storage.WritablePaths.size(); ++i) {
    const shared::WritablePath& writable = hints->Storage.WritablePaths[i];
    // Only persistent paths get a host directory under the data root; paths of other types skip
    // both checks.
    if (writable.Type != "persistent") continue;
    // The ID is checked once per persistent path, so with none the ID is never checked here.
    TRY_WRAP(manifest::detail::checkContainedPath(m.ID), "field \"id\"");
    TRY_WRAP(manifest::detail::checkContainedPath(writable.Path),
             fmt::format("field \"storage.writable_paths[{}].path\"", i));
  }
  return {};
}

}  // namespace

util::Result<void> ValidateUnitFields(const shared::TessalineManifest& manifest,
                                      const std::map<std::string, std::string>* desktop_vars,
                                      const std::vector<std::string>* desktop_mounts) {
  // This order decides which message a manifest with several faults gets: control characters are
  // reported before trailing backslashes or path escapes.
  TRY(check_runtime_fields(manifest));
  TRY(check_other_fields(manifest));
  TRY(check_desktop(desktop_vars, desktop_mounts));
  TRY(check_line_ends(manifest));
  TRY(check_persistent_paths(manifest));
  return {};
}

}  // namespace tessaline::unit
