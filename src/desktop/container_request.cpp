/*
 * Builds the container's desktop request from the detected environment and the command's opt-out
 * flags, and writes the extra lines for a "no display" error when the command runs under sudo.
 */
#include "desktop/container_request.hpp"

#include <vector>

namespace tessaline::desktop {

DesktopRequest ContainerRequest(const Environment& env, const std::string& protocol, bool no_audio,
                                bool no_gpu) {
  DesktopRequest request;
  request.Display = true;
  request.Audio = !no_audio;
  request.GPU = env.GPUAvailable && !no_gpu;
  request.Webcam = false;
  request.Protocol = protocol;
  return request;
}

std::string SudoDisplayHint(const Host& host, const std::string& command) {
  auto sudo_user = host.lookup_env("SUDO_USER");
  // An empty SUDO_USER counts as not running under sudo, so no hint is given.
  if (!sudo_user || sudo_user->empty()) return {};
  std::vector<std::string> dropped;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    auto value = host.lookup_env(name);
    if (!value || value->empty()) dropped.push_back(name);
  }
  if (dropped.empty()) return {};
  std::string names;
  // Two lists of the same names: `names` joins with commas for the flag, and `listed` reads as
  // prose, e.g. "DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR", or "DISPLAY and XDG_RUNTIME_DIR"
  // when two are dropped.
  for (const std::string& name : dropped) names += (names.empty() ? "" : ",") + name;
  std::string listed;
  for (size_t i = 0; i < dropped.size(); ++i) {
    listed += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
  }
  return "\nsudo did not pass on " + listed +
         " (it resets the environment); keep them with:\n  sudo --preserve-env=" + names + " " +
         command;
}

}  // namespace tessaline::desktop
