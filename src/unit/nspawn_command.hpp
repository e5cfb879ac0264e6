// The systemd-nspawn command line a container unit runs, and the settings file beside the unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/manifest.hpp"
#include "unit/desktop_options.hpp"

namespace tessaline::unit {

inline constexpr const char* k_nspawn_program = "/usr/bin/systemd-nspawn";
inline constexpr const char* k_default_landlock_wrap_path = "/usr/bin/tessaline";
inline constexpr const char* k_default_landlock_policy_dir = "/etc/tessaline/landlock";
inline constexpr const char* k_default_persistent_data_root = "/var/lib/tess/data";
// Where this program and the Landlock policy appear inside the container.
inline constexpr const char* k_container_wrapper_path = "/.tess/tessaline";
inline constexpr const char* k_container_policy_path = "/.tess/landlock-policy.json";
// The Landlock system calls the wrapper needs allowed through systemd-nspawn's own filter.
inline constexpr const char* k_landlock_system_calls =
    "landlock_create_ruleset landlock_add_rule landlock_restrict_self";
inline constexpr const char* k_bridge_name = "tessbr0";

// Dropped when the manifest names no capabilities to drop.
const std::vector<std::string>& defaultDroppedCapabilities();

// The host paths and the Landlock mode the command line depends on.
struct CommandSettings {
  std::string landlockEnforce = "strict";  // "strict", "permissive" or "disabled"
  std::string landlockWrapPath = k_default_landlock_wrap_path;
  std::string landlockPolicyDir = k_default_landlock_policy_dir;
  std::string persistentDataRoot = k_default_persistent_data_root;
};

// A path as systemd-nspawn's --bind=, --bind-ro=, --overlay= and --tmpfs= options (and the
// settings file's TemporaryFileSystem=) read it: they split at ":" and undo backslash escapes, so
// "\" and ":" are escaped.
std::string NspawnPath(std::string_view path);

// The shared-UID setting: env TESSALINE_SHARED_UID when non-empty, else SHARED_UID.
std::string SharedUIDSetting(const shared::RuntimeConfig& runtime);

// Whether the container opts out of a private user namespace: the setting, trimmed and
// lower-cased, is 1, on, yes, true or shared.
bool isUserNSOptOut(std::string_view sharedUID);

// --private-users=pick and --private-users-ownership=<ownership>, or nothing when opted out.
// `ownership` is the ID-mapped mount answer for the root ("map" or "chown").
std::vector<std::string> privateUsersArgs(std::string_view sharedUID, std::string_view ownership);

// Whether building the command line or the settings file needs the ID-mapped mount answer: the
// container has a private user namespace, or wants a read-only root.
bool NeedsOwnershipDecision(const shared::TessalineManifest& manifest);

// Whether the container's command runs under the Landlock wrapper: a template is named, Landlock
// is not disabled on the node, and there is a command to wrap.
bool LandlockWraps(const shared::TessalineManifest& manifest, std::string_view landlockEnforce);

// The host directories the persistent writable paths are bound from, in order: the data root
// joined with the manifest ID (not sanitized) and the path.
std::vector<std::string> PersistentDataDirs(const shared::TessalineManifest& manifest,
                                            const std::string& data_root);

// The argument vector, program first. `ownership` is the ID-mapped mount answer ("map" or
// "chown"); it is read only where NeedsOwnershipDecision says so. Environment values are
// carried as they are: quoting for the unit is systemdQuoteArg's work.
std::vector<std::string> NspawnArgv(const shared::TessalineManifest& manifest,
                                    const std::string& vorivev_path,
                                    const DesktopPassThrough* desktop, std::string_view ownership,
                                    const CommandSettings& settings = {});

// The text after "ExecStart=": every argument quoted, one per continuation line.
std::string ExecStartText(const std::vector<std::string>& argv);

// The content of the .nspawn settings file (the manifest must have deployment hints).
std::string NspawnSettingsText(const shared::TessalineManifest& manifest,
                               std::string_view ownership);

}  // namespace tessaline::unit
