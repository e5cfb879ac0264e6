// Writes, for one container, the systemd service unit that runs it with systemd-nspawn and the
// systemd-nspawn settings file beside it. It never talks to systemd: callers reload it.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>

#include "shared/manifest.hpp"
#include "unit/desktop_options.hpp"
#include "unit/nspawn_command.hpp"
#include "util/error.hpp"

namespace tessaline::unit {

inline constexpr const char* k_default_unit_dir = "/etc/systemd/system";
inline constexpr const char* k_default_nspawn_dir = "/etc/systemd/nspawn";
inline constexpr const char* k_default_network_lib_path = "/opt/tessaline/lib/network.sh";
inline constexpr const char* k_documentation_url = "https://docs.tessaline.dev/containers";

// The answer of the ID-mapped mount probe for a root filesystem: "map" or "chown".
using OwnershipDecision = std::function<util::Result<std::string>(const std::string& rootfs)>;

// The process-wide probe's answer (idmap::Decide, with its operator override); never fails.
util::Result<std::string> DefaultOwnershipDecision(const std::string& rootfs);

// Makes the host directory a persistent writable path is bound from, with any missing parents.
using DataDirMaker = std::function<util::Result<void>(const std::string& dir)>;

// Creates missing directories 0700 (the data is the container's alone); existing ones are kept.
util::Result<void> DefaultDataDirMaker(const std::string& dir);

struct GeneratorSettings {
  std::string unitDir = k_default_unit_dir;
  std::string nodeType = "production";
  std::string landlockEnforce = "strict";  // "strict", "permissive" or "disabled"
  bool enableSeccomp = true;
  std::string nspawnDir = k_default_nspawn_dir;
  std::string networkLibPath = k_default_network_lib_path;
  std::string landlockWrapPath = k_default_landlock_wrap_path;
  std::string landlockPolicyDir = k_default_landlock_policy_dir;
  std::string persistentDataRoot = k_default_persistent_data_root;
  OwnershipDecision decideOwnership = DefaultOwnershipDecision;
  DataDirMaker makeDataDir = DefaultDataDirMaker;
};

class Generator {
 public:
  explicit Generator(GeneratorSettings settings) : m_settings(std::move(settings)) {}

  // Writes the unit file and then the settings file, each 0644 in a 0755 directory, each
  // complete or not at all, then makes the host directories of persistent writable paths
  // (systemd-nspawn refuses to start with a bind source that does not exist). Refuses a manifest
  // without deployment hints, one with text no unit can carry, and one that needs seccomp on a
  // production node that may not emit it. `desktop` adds display, audio and GPU pass-through when
  // it holds both parts.
  util::Result<void> GenerateDesktop(const shared::TessalineManifest& manifest,
                                     const std::string& vorivevPath, const DesktopOptions* desktop);
  util::Result<void> GenerateV2(const shared::TessalineManifest& manifest,
                                const std::string& vorivevPath) {
    return GenerateDesktop(manifest, vorivevPath, nullptr);
  }

  // Asks the question about the root filesystem at `vorivevPath` that GenerateDesktop asks for
  // `manifest` (the ID-mapped mount answer, which may start a throw-away container) on a thread
  // of its own, so that it is answered while the caller fills the root; the next GenerateDesktop
  // for that path takes this answer instead of asking again. Call it once the root directory
  // exists. Nothing is asked when the manifest needs no answer. The decision is never asked twice
  // at once: a prepared answer not yet taken is waited for before anything else is asked.
  void prepare_ownership_decision(const shared::TessalineManifest& manifest,
                                  const std::string& vorivevPath);

  // <unitDir>/tessaline-<sanitized ID>.service
  std::string GetPath(const std::string& manifestID) const;
  // <nspawnDir>/tessaline-<sanitized ID>.nspawn
  std::string settings_path(const std::string& manifestID) const;

  // Deletes the unit file (already gone is fine), then the settings file (failures ignored).
  util::Result<void> Remove(const std::string& manifestID) const;

  const GeneratorSettings& settings() const { return m_settings; }

 private:
  // The answer for `vorivevPath`: the prepared one when it is for that path, else asked now.
  util::Result<std::string> decide_ownership(const std::string& vorivevPath);

  GeneratorSettings m_settings;
  struct PendingDecision {
    std::string rootfs;
    std::shared_future<util::Result<std::string>> answer;
  };
  std::optional<PendingDecision> m_pending;
};

// A generator with the node's defaults and the given unit directory.
Generator NewGenerator(const std::string& unitDir);

}  // namespace tessaline::unit
