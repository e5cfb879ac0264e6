// Whether systemd-nspawn can give a container's root file system its owners through an
// ID-mapped mount ("map") or has to rewrite ownership on disk ("chown"). Found out by starting a
// tiny throw-away container once per file system and remembered for the rest of the process.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessaline::idmap {

// The values of systemd-nspawn's --private-users-ownership= option.
inline constexpr const char* k_map = "map";
inline constexpr const char* k_chown = "chown";

// The operator override: "map" or "chown" (blanks around and letter case ignored) decide
// without a probe; anything else, or unset, lets the probe decide.
inline constexpr const char* k_override_variable = "TESSALINE_USERNS_OWNERSHIP";

struct ProbeSettings {
  // A name without "/" is looked up in PATH; absent there, the answer is "chown".
  std::string nspawn_program = "systemd-nspawn";
  // The probe container is killed (and the answer is "chown") after this long.
  std::chrono::milliseconds timeout = std::chrono::seconds(8);
  // Where the program copied into the probe root as /bin/true is looked for: a static busybox
  // first, then any busybox, then any true, then "true" in PATH.
  std::vector<std::string> busybox_paths{"/bin/busybox", "/usr/bin/busybox"};
  std::vector<std::string> true_paths{"/bin/true", "/usr/bin/true"};
};

// Probes with the given settings and caches the answers by file system. Safe to use from several
// threads: the lock guards the cache only, never a running probe.
class Prober {
 public:
  explicit Prober(ProbeSettings settings = {});

  // "map" or "chown" for a container root: the override when set, else the cached probe.
  std::string Decide(const std::string& rootfs);
  // Whether an ID-mapped mount works for the file system holding `rootfs` (probed on first use).
  bool Supported(const std::string& rootfs);

  // How many probes this prober has run (a probe that could not start counts too).
  int probe_count() const;

 private:
  ProbeSettings m_settings;
  mutable std::mutex m_mutex;
  std::map<std::string, bool> m_cache;
  int m_probes = 0;
};

// The process-wide prober with the default settings.
std::string Decide(const std::string& rootfs);
bool Supported(const std::string& rootfs);

}  // namespace tessaline::idmap
