// Orchestration hints of an image: Kubernetes (carried) and this runtime's own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::shared {

struct PortSpec {
  std::string Name;       // "name" (omitted when empty)
  int64_t Container = 0;  // "container"
  int64_t Host = 0;       // "host" (omitted when 0)
  std::string Protocol;   // "protocol"

  bool operator==(const PortSpec&) const = default;
};

struct ResourceList {
  std::string CPU;     // "cpu" (omitted when empty)
  std::string Memory;  // "memory" (omitted when empty)

  bool operator==(const ResourceList&) const = default;
};

struct Resources {
  ResourceList Requests;  // "requests"
  ResourceList Limits;    // "limits"

  bool operator==(const Resources&) const = default;
};

struct KubernetesHints {
  std::vector<PortSpec> ServicePorts;  // "service_ports" (omitted when empty)
  shared::Resources Resources;         // "resources"

  bool operator==(const KubernetesHints&) const = default;
};

struct NspawnHints {
  bool PrivateNetwork = false;              // "private_network"
  bool ReadOnly = false;                    // "read_only"
  bool NoNewPrivileges = false;             // "no_new_privileges"
  std::vector<std::string> Capabilities;    // "capability": kept; wins over CapabilitiesRequired
  std::vector<std::string> DropCapability;  // "drop_capability"

  bool operator==(const NspawnHints&) const = default;
};

// Values in systemd syntax (512M, 50%); every member omitted when empty.
struct ResourceHints {
  std::string MemoryMin;  // "memory_min"
  std::string MemoryMax;  // "memory_max"
  std::string CPUQuota;   // "cpu_quota"
  int64_t TasksMax = 0;   // "tasks_max"

  bool operator==(const ResourceHints&) const = default;
};

struct WritablePath {
  std::string Path;  // "path"
  std::string Type;  // "type": "tmpfs", "ephemeral" or "persistent"
  std::string Size;  // "size" (omitted when empty)

  bool operator==(const WritablePath&) const = default;
};

struct StorageHints {
  std::vector<WritablePath> WritablePaths;  // "writable_paths" (omitted when empty)

  bool operator==(const StorageHints&) const = default;
};

// Every member omitted when empty.
struct NetworkHints {
  std::vector<PortSpec> Ports;   // "ports"
  std::vector<std::string> DNS;  // "dns"
  std::string Hostname;          // "hostname"

  bool operator==(const NetworkHints&) const = default;
};

struct HealthCheck {
  std::string Type;      // "type"
  int64_t Port = 0;      // "port" (omitted when 0)
  std::string Path;      // "path" (omitted when empty)
  std::string Command;   // "command" (omitted when empty)
  std::string Interval;  // "interval"
  std::string Timeout;   // "timeout"
  int64_t Retries = 0;   // "retries"

  bool operator==(const HealthCheck&) const = default;
};

struct TessalineHints {
  NspawnHints NspawnOptions;                       // "nspawn_options"
  ResourceHints Resources;                         // "resource_hints"
  StorageHints Storage;                            // "storage_hints"
  NetworkHints Network;                            // "network_hints"
  std::optional<shared::HealthCheck> HealthCheck;  // "health_check" (omitted when absent)
  std::string RestartPolicy;                       // "restart_policy" (omitted when empty)
  int64_t RestartSec = 0;                          // "restart_sec" (omitted when 0)

  bool operator==(const TessalineHints&) const = default;
};

struct DeploymentSpecs {
  std::optional<KubernetesHints> Kubernetes;  // "kubernetes" (omitted when absent)
  std::optional<TessalineHints> Tessaline;    // "tessaline" (omitted when absent)

  bool operator==(const DeploymentSpecs&) const = default;
};

}  // namespace tessaline::shared
