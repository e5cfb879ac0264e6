/*
 * Loads the node configuration. A file that exists is decoded over a default Config, then
 * environment overrides are applied. Each reader hands every key and value of its mapping to a
 * callback that sends known keys to typed readers and nested sections to their own readers. Errors
 * are wrapped with the stage that failed.
 */
#include "config/load_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "config/yaml_decode.hpp"
#include "util/fs.hpp"

namespace tessaline::config {
namespace {

using yaml::ForEachField;
using yaml::JoinKey;
using yaml::ReadBool;
using yaml::ReadDuration;
using yaml::ReadString;

// Each section reader sets only the fields whose keys appear, so the values already in `out`
// survive a partial section. `path` is joined with each key to name the field in reader errors.
util::Result<void> read_preflight(const YAML::Node& node, const std::string& path,
                                  PreflightConfig& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        // The joined name is built before dispatch so that any reader error
                        // reports the field's full location.
                        std::string field = JoinKey(path, key);
                        if (key == "block_critical_cves")
                          return ReadBool(value, field, out.BlockCriticalCVEs);
                        if (key == "block_high_cves")
                          return ReadBool(value, field, out.BlockHighCVEs);
                        if (key == "require_attestation")
                          return ReadBool(value, field, out.RequireAttestation);
                        if (key == "require_sbom") return ReadBool(value, field, out.RequireSBOM);
                        // The one non-boolean field of this section; its text is decoded as a
                        // duration into nanoseconds.
                        if (key == "timeout") return ReadDuration(value, field, out.Timeout);
                        if (key == "fail_open") return ReadBool(value, field, out.FailOpen);
                        // Unknown keys return success and are ignored, so a file with extra
                        // settings still loads.
                        return {};
                      });
}

util::Result<void> read_security(const YAML::Node& node, const std::string& path,
                                 SecurityConfig& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        if (key == "require_signatures")
                          return ReadBool(value, field, out.RequireSignatures);
                        if (key == "allow_unsigned")
                          return ReadBool(value, field, out.AllowUnsigned);
                        if (key == "enable_landlock")
                          return ReadBool(value, field, out.EnableLandlock);
                        if (key == "enable_seccomp")
                          return ReadBool(value, field, out.EnableSeccomp);
                        if (key == "verify_tsa") return ReadBool(value, field, out.VerifyTSA);
                        if (key == "require_rekor") return ReadBool(value, field, out.RequireRekor);
                        if (key == "strict_mode") return ReadBool(value, field, out.StrictMode);
                        return {};
                      });
}

util::Result<void> read_node_type(const YAML::Node& node, const std::string& path,
                                  NodeTypeConfig& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        // Type is taken as free text here: a file saying devnode changes no other
                        // field, unlike the TESSALINE_NODE_TYPE override.
                        if (key == "type") return ReadString(value, field, out.Type);
                        if (key == "allow_dev_images")
                          return ReadBool(value, field, out.AllowDevImages);
                        if (key == "allow_shells") return ReadBool(value, field, out.AllowShells);
                        if (key == "allow_debug_tools")
                          return ReadBool(value, field, out.AllowDebugTools);
                        if (key == "read_only_root")
                          return ReadBool(value, field, out.ReadOnlyRoot);
                        if (key == "landlock_enforce")
                          return ReadString(value, field, out.LandlockEnforce);
                        return {};
                      });
}

util::Result<void> read_logging(const YAML::Node& node, const std::string& path,
                                LoggingConfig& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        if (key == "level") return ReadString(value, field, out.Level);
                        if (key == "format") return ReadString(value, field, out.Format);
                        if (key == "output_path") return ReadString(value, field, out.OutputPath);
                        return {};
                      });
}

// Top-level keys serve as their own error names since there is no parent; each nested section gets
// its key as the prefix for its fields.
util::Result<void> read_config(const YAML::Node& node, Config& out) {
  return ForEachField(node, "",
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        if (key == "cas_directory") return ReadString(value, key, out.CASDirectory);
                        if (key == "manifest_store")
                          return ReadString(value, key, out.ManifestStore);
                        if (key == "vorivev_directory")
                          return ReadString(value, key, out.VoriVevDirectory);
                        if (key == "cache_directory")
                          return ReadString(value, key, out.CacheDirectory);
                        if (key == "zarududo_root") return ReadString(value, key, out.ZarudUdoRoot);
                        if (key == "manifest_url") return ReadString(value, key, out.ManifestURL);
                        if (key == "cdn_url") return ReadString(value, key, out.CDNURL);
                        if (key == "ledger_url") return ReadString(value, key, out.LedgerURL);
                        if (key == "ledger_api_key")
                          return ReadString(value, key, out.LedgerAPIKey);
                        if (key == "preflight") return read_preflight(value, key, out.Preflight);
                        if (key == "security") return read_security(value, key, out.Security);
                        if (key == "trust_policy_path")
                          return ReadString(value, key, out.TrustPolicyPath);
                        if (key == "node_type") return read_node_type(value, key, out.NodeType);
                        if (key == "logging") return read_logging(value, key, out.Logging);
                        return {};
                      });
}

// Whether the file-system lookup of `path` says that nothing is there. A dangling symbolic link
// counts as missing, as it does for stat.
bool does_not_exist(const std::string& path) {
  // errno is checked only after stat fails; a permission or other error does not count as missing,
  // so the later read reports it.
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Decodes `text` over `base`, so keys absent from the document keep base's values; a parse or
// field error returns only the error and the partly filled copy is dropped.
util::Result<Config> ParseConfig(std::string_view text, Config base) {
  TRY_ASSIGN(YAML::Node document, yaml::ParseDocument(text));
  TRY(read_config(document, base));
  return base;
}

// Only variables that are set and non-empty override; an empty value leaves the field unchanged.
void ApplyEnvironmentOverrides(Config& config, const EnvLookup& env) {
  auto apply = [&](const char* name, std::string& field) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) field = *value;
  };
  apply("TESSALINE_CAS_DIR", config.CASDirectory);
  apply("TESSALINE_MANIFEST_STORE", config.ManifestStore);
  apply("TESSALINE_VORIVEV_DIR", config.VoriVevDirectory);
  apply("TESSALINE_CACHE_DIR", config.CacheDirectory);
  apply("TESSALINE_MANIFEST_URL", config.ManifestURL);
  apply("TESSALINE_CDN_URL", config.CDNURL);
  apply("TESSALINE_LEDGER_URL", config.LedgerURL);
  apply("TESSALINE_LEDGER_TOKEN", config.LedgerAPIKey);
  apply("TESSALINE_TRUST_POLICY", config.TrustPolicyPath);
  // Node type is handled apart from the rest because the devnode value also relaxes five NodeType
  // settings; any other value replaces only Type and leaves those settings as they were.
  std::optional<std::string> node_type = env("TESSALINE_NODE_TYPE");
  if (node_type && !node_type->empty()) {
    config.NodeType.Type = *node_type;
    // With TESSALINE_NODE_TYPE=devnode, dev images, shells and debug tools are allowed, the root
    // is writable and Landlock is permissive, whatever the file set.
    if (*node_type == k_node_type_devnode) {
      config.NodeType.AllowDevImages = true;
      config.NodeType.AllowShells = true;
      config.NodeType.AllowDebugTools = true;
      config.NodeType.ReadOnlyRoot = false;
      config.NodeType.LandlockEnforce = "permissive";
    }
  }
}

util::Result<Config> LoadConfig(const std::string& path) {
  // Overload that takes its overrides from the live process environment.
  return LoadConfig(path, ProcessEnvironment());
}

util::Result<Config> LoadConfig(const std::string& path, const EnvLookup& env) {
  Config config;
  // A path that stat reports as absent is not an error: the built-in defaults are returned as they
  // are.
  if (does_not_exist(path)) return config;
  // Any read failure, an existing but unreadable file included, is wrapped with "failed to read
  // config".
  TRY_ASSIGN(std::string text, util::ReadFile(path).map_error([](util::Error err) {
    return util::Wrap(std::move(err), "failed to read config");
  }));
  // The defaults are moved in as the base, so the parsed result already holds every field the file
  // left out.
  auto parsed = ParseConfig(text, std::move(config));
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), "failed to parse config"));
  config = std::move(*parsed);
  // Overrides run after parsing, so a non-empty variable wins over the file's value.
  ApplyEnvironmentOverrides(config, env);
  return config;
}

}  // namespace tessaline::config
