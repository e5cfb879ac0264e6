/*
 * Builds the systemd-nspawn argument list and settings-file text for a manifest's container, and
 * the ExecStart text that carries the arguments in a unit. NspawnArgv adds arguments in a fixed
 * order: machine and root, user-namespace options, network, root and writable paths, capabilities,
 * user and directory, environment, desktop mounts and variables, then the command, which may be
 * wrapped by the Landlock helper. NspawnSettingsText repeats the user, the read-only root, the
 * tmpfs paths and the network choice in settings form. Both read hints through hints_of, so a
 * manifest without deployment hints gets default hints instead of failing.
 */
#include "unit/nspawn_command.hpp"

#include "manifest/path_clean.hpp"
#include "unit/names.hpp"
#include "unit/systemd_quote.hpp"
#include "util/strings.hpp"

namespace tessaline::unit {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

shared::TessalineHints hints_of(const shared::TessalineManifest& manifest) {
  // Returns a copy, default-constructed when the manifest has no hints, so callers can read
  // members without checking first.
  return manifest.DeploymentSpecs.Tessaline.value_or(shared::TessalineHints{});
}

bool read_only_root(const shared::TessalineHints& hints, std::string_view ownership) {
  // Only an ID-mapped root can be read-only: chown rewrites the files on disk.
  return hints.NspawnOptions.ReadOnly && ownership == "map";
}

std::string persistent_data_dir(const shared::TessalineManifest& manifest,
                                const std::string& data_root, const shared::WritablePath& path) {
  // The path is nested first by raw manifest ID and then by the path inside the container, giving
  // one directory per container and per path.
  return manifest::JoinPath(manifest::JoinPath(data_root, manifest.ID), path.Path);
}

void add_writable_paths(const shared::TessalineManifest& manifest,
                        const shared::TessalineHints& hints, const CommandSettings& settings,
                        std::vector<std::string>& args) {
  for (const shared::WritablePath& writable : hints.Storage.WritablePaths) {
    const std::string path = NspawnPath(writable.Path);
    // Types other than tmpfs, ephemeral and persistent add no argument.
    if (writable.Type == "tmpfs") {
      args.push_back("--tmpfs=" + path);
    } else if (writable.Type == "ephemeral") {
      // The empty middle field is the upper directory. With none given, nspawn keeps changes in a
      // temporary layer.
      args.push_back("--overlay=" + path + "::" + path);
    } else if (writable.Type == "persistent") {
      const std::string host_dir =
          persistent_data_dir(manifest, settings.persistentDataRoot, writable);
      // The host side is escaped here; the container side was escaped above.
      args.push_back("--bind=" + NspawnPath(host_dir) + ":" + path);
    }
  }
}

void add_fips_environment(const shared::SecurityInfo& security, std::vector<std::string>& args) {
  // Defaults apply field by field, so a manifest may name only the provider path and keep the
  // default config.
  args.push_back("--setenv=OPENSSL_CONF=" + (security.FIPSConfigPath.empty()
                                                 ? std::string("/etc/ssl/openssl.cnf")
                                                 : security.FIPSConfigPath));
  // OPENSSL_MODULES needs the directory that holds the provider, hence DirName of the provider
  // file path.
  args.push_back("--setenv=OPENSSL_MODULES=" +
                 (security.FIPSProviderPath.empty()
                      ? std::string("/usr/lib/ossl-modules")
                      : manifest::DirName(security.FIPSProviderPath)));
  args.push_back("--setenv=OPENSSL_FIPS=1");
}

}  // namespace

// Puts a backslash before each ':' and '\\' because nspawn path options split on ':'; for example,
// a:b becomes a\:b.
std::string NspawnPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

const std::vector<std::string>& defaultDroppedCapabilities() {
  // Used only when the manifest names no dropped capabilities; a non-empty list replaces this one
  // entirely and is not added to it.
  static const std::vector<std::string> capabilities = {
      "CAP_SYS_ADMIN", "CAP_SYS_PTRACE", "CAP_SYS_MODULE", "CAP_SYS_RAWIO",    "CAP_SYS_BOOT",
      "CAP_SYS_TIME",  "CAP_NET_RAW",    "CAP_MAC_ADMIN",  "CAP_MAC_OVERRIDE", "CAP_AUDIT_CONTROL"};
  return capabilities;
}

std::string SharedUIDSetting(const shared::RuntimeConfig& runtime) {
  // TESSALINE_SHARED_UID is checked first, and an empty value there falls through to SHARED_UID.
  // The result is empty when neither is set to a non-empty value.
  for (const char* name : {"TESSALINE_SHARED_UID", "SHARED_UID"}) {
    auto it = runtime.Env.find(name);
    if (it != runtime.Env.end() && !it->second.empty()) return it->second;
  }
  return {};
}

bool isUserNSOptOut(std::string_view sharedUID) {
  // Case and surrounding space are ignored, so " Yes " opts out. Any other value, including empty,
  // keeps the private user namespace.
  const std::string value = util::ToLowerASCII(util::TrimSpace(sharedUID));
  return value == "1" || value == "on" || value == "yes" || value == "true" || value == "shared";
}

std::vector<std::string> privateUsersArgs(std::string_view sharedUID, std::string_view ownership) {
  if (isUserNSOptOut(sharedUID)) return {};
  // An opt-out leaves out both arguments. Otherwise nspawn picks a UID range and applies the
  // decided ownership mode.
  return {"--private-users=pick", "--private-users-ownership=" + std::string(ownership)};
}

bool NeedsOwnershipDecision(const shared::TessalineManifest& manifest) {
  // An answer is needed when a private user namespace will be set up, or when a read-only root is
  // requested, since read_only_root honours ReadOnly only under "map".
  return !isUserNSOptOut(SharedUIDSetting(manifest.Runtime)) ||
         hints_of(manifest).NspawnOptions.ReadOnly;
}

bool LandlockWraps(const shared::TessalineManifest& manifest, std::string_view landlockEnforce) {
  // All three must hold: Landlock is not disabled, a template is named, and there is some command
  // to wrap.
  return landlockEnforce != "disabled" && !manifest.Security.LandlockTemplate.empty() &&
         !(manifest.Runtime.Entrypoint.empty() && manifest.Runtime.Cmd.empty());
}

std::vector<std::string> PersistentDataDirs(const shared::TessalineManifest& manifest,
                                            const std::string& data_root) {
  std::vector<std::string> dirs;
  if (!manifest.DeploymentSpecs.Tessaline) return dirs;
  for (const shared::WritablePath& writable :
       manifest.DeploymentSpecs.Tessaline->Storage.WritablePaths) {
    if (writable.Type == "persistent")
      dirs.push_back(persistent_data_dir(manifest, data_root, writable));
  }
  return dirs;
}

std::vector<std::string> NspawnArgv(const shared::TessalineManifest& manifest,
                                    const std::string& vorivev_path,
                                    const DesktopPassThrough* desktop, std::string_view ownership,
                                    const CommandSettings& settings) {
  const shared::TessalineHints hints = hints_of(manifest);
  const shared::SecurityInfo& security = manifest.Security;
  const shared::RuntimeConfig& runtime = manifest.Runtime;

  // --as-pid2 runs the command as PID 2 under a minimal init, not as PID 1.
  std::vector<std::string> args = {k_nspawn_program, "--machine=" + MachineName(manifest.ID),
                                   "--directory=" + vorivev_path, "--as-pid2"};
  for (std::string& arg : privateUsersArgs(SharedUIDSetting(runtime), ownership)) {
    args.push_back(std::move(arg));
  }
  // Exactly one network argument is added: a private network, or a link attached to the bridge.
  args.push_back(hints.NspawnOptions.PrivateNetwork
                     ? std::string("--private-network")
                     : std::string("--network-bridge=") + k_bridge_name);
  if (!hints.Network.Hostname.empty()) args.push_back("--hostname=" + hints.Network.Hostname);
  if (read_only_root(hints, ownership)) args.push_back("--read-only");
  add_writable_paths(manifest, hints, settings, args);
  if (hints.NspawnOptions.NoNewPrivileges) args.push_back("--no-new-privileges=1");
  // --drop-capability is always emitted, taken from the manifest's list or from the defaults.
  args.push_back("--drop-capability=" + join(security.CapabilitiesDropped.empty()
                                                 ? defaultDroppedCapabilities()
                                                 : security.CapabilitiesDropped,
                                             ","));
  // Capabilities from the nspawn hints take precedence over the security section's required list;
  // the two are not merged.
  const std::vector<std::string>& capabilities = hints.NspawnOptions.Capabilities.empty()
                                                     ? security.CapabilitiesRequired
                                                     : hints.NspawnOptions.Capabilities;
  if (!capabilities.empty()) args.push_back("--capability=" + join(capabilities, ","));
  if (!runtime.User.empty()) args.push_back("--user=" + runtime.User);
  if (!runtime.Workdir.empty()) args.push_back("--chdir=" + runtime.Workdir);
  if (security.FIPSMode) add_fips_environment(security, args);
  // Manifest variables come before desktop ones, so a desktop variable with the same key appears
  // later on the line.
  for (const auto& [key, value] : runtime.Env) args.push_back("--setenv=" + key + "=" + value);
  if (desktop != nullptr) {
    args.insert(args.end(), desktop->mount_args.begin(), desktop->mount_args.end());
    for (const auto& [key, value] : desktop->vars) args.push_back("--setenv=" + key + "=" + value);
  }

  // Entrypoint comes first, then Cmd: entrypoint [/bin/app] with cmd [--x] gives /bin/app --x.
  std::vector<std::string> command = runtime.Entrypoint;
  command.insert(command.end(), runtime.Cmd.begin(), runtime.Cmd.end());
  if (LandlockWraps(manifest, settings.landlockEnforce)) {
    // An absolute policy reference is used as it is. Otherwise the policy is <policy
    // dir>/<template>.json, even when a relative reference was given.
    const std::string policy =
        !security.LandlockPolicyRef.empty() && security.LandlockPolicyRef.front() == '/'
            ? security.LandlockPolicyRef
            : settings.landlockPolicyDir + "/" + security.LandlockTemplate + ".json";
    // systemd-nspawn's own system call filter refuses the Landlock calls unless they are named:
    // without this the wrapper would find no Landlock and run the command unconfined.
    args.push_back("--system-call-filter=" + std::string(k_landlock_system_calls));
    // The wrapper and the policy are bound read-only to fixed container paths, so the wrapped
    // command can name them by those paths.
    args.push_back("--bind-ro=" + NspawnPath(settings.landlockWrapPath) + ":" +
                   k_container_wrapper_path);
    args.push_back("--bind-ro=" + NspawnPath(policy) + ":" + k_container_policy_path);
    std::vector<std::string> wrapped = {k_container_wrapper_path, "landlock", "apply", "--policy",
                                        k_container_policy_path,  "--quiet",  "--"};
    // The original command follows "--", so the wrapper stops reading its own options there.
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    command = std::move(wrapped);
  }
  // With an empty command, no "--" is added and the argument list ends after the options.
  if (!command.empty()) {
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
  }
  return args;
}

std::string ExecStartText(const std::vector<std::string>& argv) {
  std::string text;
  for (size_t i = 0; i < argv.size(); ++i) {
    // Each argument after the first starts a continuation line: a backslash, a newline and four
    // spaces, which systemd joins back into one line.
    if (i > 0) text += " \\\n    ";
    text += systemdQuoteArg(argv[i]);
  }
  return text;
}

std::string NspawnSettingsText(const shared::TessalineManifest& manifest,
                               std::string_view ownership) {
  const shared::TessalineHints hints = hints_of(manifest);
  std::string text = "[Exec]\nBoot=no\n";
  if (!manifest.Runtime.User.empty()) text += "User=" + manifest.Runtime.User + "\n";
  text += "NotifyReady=no\n\n[Files]\n";
  if (read_only_root(hints, ownership)) text += "ReadOnly=yes\n";
  for (const shared::WritablePath& writable : hints.Storage.WritablePaths) {
    // Only tmpfs paths are repeated here; ephemeral and persistent paths appear only on the
    // command line.
    if (writable.Type == "tmpfs") text += "TemporaryFileSystem=" + NspawnPath(writable.Path) + "\n";
  }
  text += "\n[Network]\n";
  // This makes the same network choice as NspawnArgv, so the settings file and the command line
  // agree.
  text += hints.NspawnOptions.PrivateNetwork ? "Private=yes\n"
                                             : std::string("Bridge=") + k_bridge_name + "\n";
  text += "\n";
  return text;
}

}  // namespace tessaline::unit
