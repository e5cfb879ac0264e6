// Desktop pass-through for a unit: the host's desktop and what the container asks of it. Both
// must be present for the unit to carry any of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/environment.hpp"

namespace tessaline::unit {

struct DesktopOptions {
  std::optional<desktop::Environment> Env;
  std::optional<desktop::DesktopRequest> Request;
  // The host the bind mounts are looked up on (webcams under /dev); the real one when null.
  const desktop::Host* host = nullptr;

  bool complete() const { return Env.has_value() && Request.has_value(); }
};

// What a unit carries of the desktop, worked out once: the nspawn bind-mount arguments and the
// variables.
struct DesktopPassThrough {
  std::vector<std::string> mount_args;
  std::map<std::string, std::string> vars;
};

// Nothing unless the options are complete.
std::optional<DesktopPassThrough> DesktopPassThroughOf(const DesktopOptions* options);

}  // namespace tessaline::unit
