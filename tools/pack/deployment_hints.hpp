// The deployment hints the packer writes for the node's container unit
// (`deployment_specs.tessaline`): container switches, resource limits, restart policy, host name,
// ports and tmpfs paths. The node refuses to make a unit for a manifest without hints, so an image
// meant to run as a container is packed with at least --deployment-hints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/deployment_specs.hpp"
#include "util/error.hpp"

namespace tessaline::pack {

struct HintOptions {
  bool write = false;              // --deployment-hints: write them even with nothing set
  bool private_network = false;    // --private-network
  bool read_only = false;          // --read-only
  bool no_new_privileges = false;  // --no-new-privileges
  std::string restart_policy;      // --restart-policy: no, never, always or on-failure
  int64_t restart_sec = 0;         // --restart-sec
  std::string memory_min;          // --memory-min (systemd syntax: 64M)
  std::string memory_max;          // --memory-max
  std::string cpu_quota;           // --cpu-quota (50%)
  int64_t tasks_max = 0;           // --tasks-max
  std::string hostname;            // --hostname
  std::vector<std::string> ports;  // --port HOST:CONTAINER[/tcp|/udp] or PORT, repeatable
  std::vector<std::string> tmpfs;  // --tmpfs PATH, repeatable
};

// The hints `options` asks for, or none when it asks for nothing. Errors name the option:
// "--restart-sec must not be negative: -1", "invalid --port \"80:x\": container port x is not a
// number from 1 to 65535", "--tmpfs needs an absolute path: tmp", ...
util::Result<std::optional<shared::TessalineHints>> BuildHints(const HintOptions& options);

}  // namespace tessaline::pack
