/*
 * Implements the compliance gate. IsActive reads TESS_COMPLIANCE_MODE through the injected lookup.
 * When the gate is active, CheckEnforce requires a non-empty endpoint and then, unless told to
 * skip, probes it over HTTP. A refusal carries service, key and reason in ErrEnforced, whose
 * to_error tags the error with ErrEnforcedIdentity so callers can match it.
 */
#include "compliance/gate.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "util/strings.hpp"

namespace tessaline::compliance {

const util::ErrorIdentity ErrEnforcedIdentity{"compliance mode enforced"};

namespace {

// Marks the error the probe's handler raises on purpose, so it can be told apart from real send
// failures.
const util::ErrorIdentity k_answered{"probe answered"};

// Any HTTP answer, whatever its status, shows the endpoint is reachable; its body is not read.
util::Result<void> probe(const std::string& url, std::chrono::milliseconds timeout) {
  http::HttpClientOptions options;
  options.timeout = timeout;
  options.follow_redirects = false;
  http::HttpClient client(options);
  http::HttpRequest request;
  request.url = url;
  http::HttpResponseHandler handler;
  // Failing from the response callback stops the exchange at the first response; that tagged
  // failure is turned back into success below.
  handler.on_response = [](const http::HttpResponse&) -> util::Result<void> {
    return util::Fail(util::Error("answered").with_identity(k_answered));
  };
  auto sent = client.send(request, handler);
  // Success or the deliberate abort both mean an answer arrived; any other failure is passed up as
  // unreachable.
  if (sent || util::Is(sent.error(), k_answered)) return {};
  return util::Fail(std::move(sent).error());
}

}  // namespace

std::string ErrEnforced::message() const {
  return fmt::format(
      "compliance: TESS_COMPLIANCE_MODE=enforce but {} cannot emit provenance: {} (set {})",
      Service, Reason, EndpointEnvKey);
}

util::Error ErrEnforced::to_error() const {
  return util::Error(message()).with_identity(ErrEnforcedIdentity);
}

bool IsActive(const GateOptions& options) {
  // A missing lookup function counts as inactive rather than as an error.
  if (!options.env) return false;
  auto mode = options.env("TESS_COMPLIANCE_MODE");
  return mode && util::TrimSpace(*mode) == "enforce";
}

tl::expected<void, ErrEnforced> CheckEnforce(std::string_view service,
                                             std::string_view endpoint_env_key,
                                             std::string_view endpoint,
                                             std::optional<bool> skip_probe,
                                             const GateOptions& options) {
  if (!IsActive(options)) return {};
  auto refuse = [&](std::string reason) {
    return tl::unexpected(
        ErrEnforced{std::string(service), std::string(endpoint_env_key), std::move(reason)});
  };
  std::string_view trimmed = util::TrimSpace(endpoint);
  if (trimmed.empty()) return refuse(fmt::format("{} is unset or empty", endpoint_env_key));
  if (skip_probe.value_or(false)) return {};
  std::string url(trimmed);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  if (auto reached = probe(url, options.probe_timeout); !reached) {
    return refuse(fmt::format("{}={} is unreachable: {}", endpoint_env_key, trimmed,
                              reached.error().message()));
  }
  return {};
}

}  // namespace tessaline::compliance
