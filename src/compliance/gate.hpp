// The compliance-mode gate: with TESS_COMPLIANCE_MODE=enforce, a service that cannot reach its
// provenance endpoint must not deploy.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/environment.hpp"
#include "util/error.hpp"

namespace tessaline::compliance {

// Carried by the Error that ErrEnforced::to_error makes.
extern const util::ErrorIdentity ErrEnforcedIdentity;

// Why the gate refused.
struct ErrEnforced {
  std::string Service;
  std::string EndpointEnvKey;
  std::string Reason;

  // "compliance: TESS_COMPLIANCE_MODE=enforce but <service> cannot emit provenance: <reason>
  // (set <key>)"
  std::string message() const;
  util::Error to_error() const;
};

struct GateOptions {
  config::EnvLookup env = config::ProcessEnvironment();
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(5);
};

// TESS_COMPLIANCE_MODE, without surrounding white space, is exactly "enforce".
bool IsActive(const GateOptions& options = {});

// No error when the gate is inactive, or when the endpoint is set and `skip_probe` is true, or
// when an HTTP GET of the endpoint (trailing "/" removed, one "/" appended) gets any answer at
// all. Otherwise the reason is "<key> is unset or empty" or "<key>=<endpoint> is unreachable:
// <cause>".
tl::expected<void, ErrEnforced> CheckEnforce(std::string_view service,
                                             std::string_view endpoint_env_key,
                                             std::string_view endpoint,
                                             std::optional<bool> skip_probe = std::nullopt,
                                             const GateOptions& options = {});

}  // namespace tessaline::compliance
