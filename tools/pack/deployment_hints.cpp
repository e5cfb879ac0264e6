/*
 * Turns the packer's deployment-hint options into the TessalineHints record that goes into the
 * manifest, or into no record at all. BuildHints first asks asks_for_anything whether any hint
 * option differs from its default. Only then does it check the restart policy, the two counts,
 * each --port text (through parse_port and port_number) and each --tmpfs path, and copy the
 * remaining fields across unchanged. The first failing check returns an error naming its option,
 * so no partly built hints are ever returned.
 */
#include "pack/deployment_hints.hpp"

#include <charconv>
#include <string_view>

#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::pack {
namespace {

// True when any hint option differs from its default; --deployment-hints (write) on its own
// counts, and then yields hints with every field at its default.
bool asks_for_anything(const HintOptions& o) {
  return o.write || o.private_network || o.read_only || o.no_new_privileges ||
         !o.restart_policy.empty() || o.restart_sec != 0 || !o.memory_min.empty() ||
         !o.memory_max.empty() || !o.cpu_quota.empty() || o.tasks_max != 0 || !o.hostname.empty() ||
         !o.ports.empty() || !o.tmpfs.empty();
}

// The words the node's unit generator tells apart; it takes any other word for on-failure, so a
// misspelt policy would silently change how the container is restarted.
util::Result<void> check_restart_policy(const std::string& policy) {
  if (policy.empty()) return {};
  const std::string word = util::ToLowerASCII(policy);
  for (const char* known : {"no", "never", "always", "on-failure"}) {
    if (word == known) return {};
  }
  return util::Failf("--restart-policy must be no, never, always or on-failure: {}",
                     util::Quote(policy));
}

// Accepts only a whole decimal number from 1 to 65535: from_chars stops at the first non-digit, so
// "80x" leaves end short and is refused; empty text, "-5" and values that overflow int64 fail as
// well.
std::optional<int64_t> port_number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// Splits at the first "/" into ports and protocol, then at the first ":" into host and container
// ports; without a colon the one number serves as both, so "8080" maps 8080 to 8080 over tcp and
// "53:5353/udp" maps host 53 to container 5353 over udp.
util::Result<shared::PortSpec> parse_port(const std::string& text) {
  auto invalid = [&](std::string_view what, std::string_view part) {
    return util::Failf("invalid --port {}: {} {} is not a number from 1 to 65535",
                       util::Quote(text), what, util::Quote(part));
  };
  std::string_view rest = text;
  shared::PortSpec port;
  port.Protocol = "tcp";
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    // The protocol is compared case-sensitively, so "TCP" is refused; text after a second slash
    // stays in the protocol and fails the check too.
    port.Protocol = std::string(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
    if (port.Protocol != "tcp" && port.Protocol != "udp") {
      return util::Failf("invalid --port {}: the protocol must be tcp or udp", util::Quote(text));
    }
  }
  const size_t colon = rest.find(':');
  // With no colon, substr(0, npos) takes the whole text; a second colon stays in the container
  // part, which port_number then refuses.
  const std::string_view host = rest.substr(0, colon);
  const std::string_view container =
      colon == std::string_view::npos ? host : rest.substr(colon + 1);
  const auto host_number = port_number(host);
  if (!host_number) return invalid("host port", host);
  const auto container_number = port_number(container);
  if (!container_number) return invalid("container port", container);
  port.Host = *host_number;
  port.Container = *container_number;
  return port;
}

}  // namespace

util::Result<std::optional<shared::TessalineHints>> BuildHints(const HintOptions& options) {
  // Returns no hints without checking anything, since every option is then at its default value.
  if (!asks_for_anything(options)) return std::optional<shared::TessalineHints>();
  TRY(check_restart_policy(options.restart_policy));
  // Zero counts as unset in asks_for_anything; negative values are refused here rather than being
  // copied into the hints.
  if (options.restart_sec < 0) {
    return util::Failf("--restart-sec must not be negative: {}", options.restart_sec);
  }
  if (options.tasks_max < 0) {
    return util::Failf("--tasks-max must not be negative: {}", options.tasks_max);
  }
  shared::TessalineHints hints;
  hints.NspawnOptions.PrivateNetwork = options.private_network;
  hints.NspawnOptions.ReadOnly = options.read_only;
  hints.NspawnOptions.NoNewPrivileges = options.no_new_privileges;
  hints.RestartPolicy = options.restart_policy;
  hints.RestartSec = options.restart_sec;
  hints.Resources.MemoryMin = options.memory_min;
  hints.Resources.MemoryMax = options.memory_max;
  hints.Resources.CPUQuota = options.cpu_quota;
  hints.Resources.TasksMax = options.tasks_max;
  hints.Network.Hostname = options.hostname;
  for (const std::string& text : options.ports) {
    TRY_ASSIGN(shared::PortSpec port, parse_port(text));
    hints.Network.Ports.push_back(std::move(port));
  }
  for (const std::string& path : options.tmpfs) {
    // Only a leading slash is required; the path is not normalised, so "/a/../b" is stored as
    // written.
    if (path.empty() || path.front() != '/') {
      return util::Failf("--tmpfs needs an absolute path: {}", util::Quote(path));
    }
    hints.Storage.WritablePaths.push_back(shared::WritablePath{path, "tmpfs", ""});
  }
  return std::optional<shared::TessalineHints>(std::move(hints));
}

}  // namespace tessaline::pack
