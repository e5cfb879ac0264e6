// One container unit as systemd lists it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::runtime {

struct ContainerInfo {
  // The sanitized ID (the unit name without "tessaline-" and ".service"), which differs from
  // the manifest ID when that held "/" or ":".
  std::string ManifestID;
  // systemd's ACTIVE column: "active", "inactive", "failed", "activating", ...
  std::string Status;
  // Loaded and active.
  bool Running = false;
  // Not known from the listing; always false.
  bool Enabled = false;

  bool operator==(const ContainerInfo&) const = default;
};

// The container units in the output of `systemctl list-units --no-legend`: one per line whose
// first field begins with "tessaline-" and which has at least four fields, in output order. The
// status marker systemd puts before a failed unit's name is not counted as a field.
std::vector<ContainerInfo> ParseListUnits(std::string_view output);

}  // namespace tessaline::runtime
