// The node configuration: every setting the commands read, with its built-in default.
#pragma once

#include <chrono>
#include <string>

#include "util/error.hpp"

namespace tessaline::config {

// Out of the box the node talks to these services.
inline constexpr const char* k_default_manifest_url = "https://manifests.tessaline.example";
inline constexpr const char* k_default_cdn_url = "https://cdn.tessaline.example";
inline constexpr const char* k_default_ledger_url = "https://ledger.tessaline.example";

inline constexpr const char* k_default_config_path = "/etc/tess/config.yaml";
inline constexpr const char* k_default_trust_policy_path = "/etc/tess/trust-policy.yaml";

inline constexpr const char* k_node_type_production = "production";
inline constexpr const char* k_node_type_devnode = "devnode";

struct PreflightConfig {
  bool BlockCriticalCVEs = true;
  bool BlockHighCVEs = false;
  bool RequireAttestation = false;
  bool RequireSBOM = false;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(5);
  bool FailOpen = false;

  bool operator==(const PreflightConfig&) const = default;
};

struct SecurityConfig {
  bool RequireSignatures = true;
  bool AllowUnsigned = false;
  bool EnableLandlock = true;
  bool EnableSeccomp = true;
  bool VerifyTSA = true;
  bool RequireRekor = false;
  bool StrictMode = false;

  bool operator==(const SecurityConfig&) const = default;
};

struct NodeTypeConfig {
  std::string Type = k_node_type_production;
  bool AllowDevImages = false;
  bool AllowShells = false;
  bool AllowDebugTools = false;
  bool ReadOnlyRoot = true;
  std::string LandlockEnforce = "strict";

  bool operator==(const NodeTypeConfig&) const = default;
};

struct LoggingConfig {
  std::string Level = "info";
  std::string Format = "json";
  std::string OutputPath = "stdout";

  bool operator==(const LoggingConfig&) const = default;
};

struct Config {
  std::string CASDirectory = "/var/lib/tess/blobs";
  std::string ManifestStore = "/var/lib/tess/manifests";
  std::string VoriVevDirectory = "/var/lib/tess/instances";
  std::string CacheDirectory = "/var/cache/tessaline/manifests";
  std::string ZarudUdoRoot = "/var/corvane/zarududo";
  std::string ManifestURL = k_default_manifest_url;
  std::string CDNURL = k_default_cdn_url;
  std::string LedgerURL = k_default_ledger_url;
  // A credential: never logged or printed.
  std::string LedgerAPIKey;
  PreflightConfig Preflight;
  SecurityConfig Security;
  std::string TrustPolicyPath = k_default_trust_policy_path;
  NodeTypeConfig NodeType;
  LoggingConfig Logging;

  // Creates the CAS, manifest store, VoriVev and cache directories, the directory holding the
  // trust policy and, when set, the ZarudUdo root (each with missing parents, mode 0755). Stops at
  // the first failure: "failed to create directory <dir>: <cause>".
  util::Result<void> EnsureDirectories() const;

  // True when the node type is exactly "production" or empty.
  bool IsProductionNode() const;
  // True when the node type is exactly "devnode".
  bool IsDevNode() const;

  bool operator==(const Config&) const = default;
};

}  // namespace tessaline::config
