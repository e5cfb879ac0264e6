/*
 * Turns a detected Environment and a DesktopRequest into bind mounts, environment variables and
 * systemd-nspawn arguments. BindMounts appends display, audio, GPU, webcam, /dev/shm and session
 * bus mounts in that order. EnvVars names the container paths under /run/user/1000 that those
 * mounts create, so both should be given the same request.
 */
#include <string_view>

#include "desktop/environment.hpp"
#include "desktop/host.hpp"
#include "util/path_clean.hpp"

namespace tessaline::desktop {
namespace {

const std::string k_runtime = k_container_runtime_dir;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The directory holding `path`, cleaned.
std::string parent_dir(const std::string& path) {
  // "/run/user/1000/wayland-0" gives "/run/user/1000", "/x" gives "/", and a name with no slash
  // gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return util::CleanPath(path.substr(0, slash));
}

// The host directory to bind for a PulseAudio server text. The text may name the socket
// (".../pulse/native"), its directory, or a "unix:" server address; a server that is not a local
// socket path (tcp:host, a bare host name) has nothing to bind.
std::optional<std::string> pulse_directory(std::string_view server) {
  // "unix:/run/user/1000/pulse/native" gives "/run/user/1000/pulse". "tcp:host" gives nullopt, and
  // a path not ending in /native is taken as the directory.
  if (starts_with(server, "unix:")) server.remove_prefix(5);
  if (!starts_with(server, "/")) return std::nullopt;
  std::string path(server);
  return ends_with(path, "/native") ? parent_dir(path) : path;
}

void display_mounts(const Environment& env, const DesktopRequest& request,
                    std::vector<BindMount>& mounts) {
  const std::string protocol = request.Protocol.empty() ? "auto" : request.Protocol;
  if (env.DisplayServer == "wslg") {
    // WSLg ignores the protocol. The directory holding wayland-0 becomes the whole container
    // runtime dir, and X11Socket, already a directory, is bound read-only.
    mounts.push_back({parent_dir(env.WaylandSocket), k_runtime, false});
    if (!env.X11Socket.empty()) mounts.push_back({env.X11Socket, "/tmp/.X11-unix", true});
    return;
  }
  const bool auto_protocol = protocol == "auto";
  // An explicit protocol picks one server; "auto" follows the detected one.
  const bool wayland = protocol == "wayland" || (auto_protocol && env.DisplayServer == "wayland");
  const bool x11 = protocol == "x11" || (auto_protocol && env.DisplayServer == "x11");
  // Under a Wayland session X11 programs run through Xwayland, when it has a socket.
  const bool xwayland = auto_protocol && env.DisplayServer == "wayland";
  if (wayland && !env.WaylandSocket.empty()) {
    // Bound under the fixed name wayland-0, the name EnvVars puts in WAYLAND_DISPLAY.
    mounts.push_back({env.WaylandSocket, k_runtime + "/wayland-0", false});
  }
  if ((x11 || xwayland) && !env.X11Socket.empty()) {
    // X11Socket is a socket file such as /tmp/.X11-unix/X0, so its directory is bound in place.
    mounts.push_back({parent_dir(env.X11Socket), "/tmp/.X11-unix", true});
  }
}

void audio_mounts(const Environment& env, std::vector<BindMount>& mounts) {
  if (env.AudioServer == "pipewire") {
    mounts.push_back({env.PipeWireSocket, k_runtime + "/pipewire-0", false});
    if (!env.PulseSocket.empty()) {
      // The pulse directory is bound only when PulseSocket is set. EnvVars checks the same field
      // before setting PULSE_SERVER.
      if (auto dir = pulse_directory(env.PulseSocket)) {
        mounts.push_back({*dir, k_runtime + "/pulse", false});
      }
    }
  } else if (env.AudioServer == "pulseaudio") {
    // A server that is not a local socket path adds no mount.
    if (auto dir = pulse_directory(env.PulseSocket)) {
      mounts.push_back({*dir, k_runtime + "/pulse", false});
    }
  }
}

}  // namespace

std::vector<BindMount> Environment::BindMounts(const DesktopRequest& request,
                                               const Host& host) const {
  std::vector<BindMount> mounts;
  if (request.Display) display_mounts(*this, request, mounts);
  if (request.Audio) audio_mounts(*this, mounts);
  // Needs both the request and a detected device. Render nodes come before cards, and an empty
  // Target keeps the same path inside.
  if (request.GPU && GPUAvailable) {
    for (const std::string& node : DRIRenderNodes) mounts.push_back({node, "", false});
    for (const std::string& card : DRICardDevices) mounts.push_back({card, "", false});
  }
  if (request.Webcam) {
    // If /dev cannot be listed, no webcam is bound and no error is given.
    if (auto names = host.list_dir("/dev")) {
      for (const std::string& name : *names) {
        if (starts_with(name, "video")) mounts.push_back({"/dev/" + name, "", false});
      }
    }
  }
  if (request.Display) mounts.push_back({"/dev/shm", "", false});
  // Only a unix:path= address binds anything, and options after the first comma are dropped:
  // "unix:path=/run/user/1000/bus,guid=x" binds /run/user/1000/bus.
  if (request.Display && starts_with(DBusSession, "unix:path=")) {
    std::string_view address = DBusSession;
    address.remove_prefix(10);
    mounts.push_back({std::string(address.substr(0, address.find(','))), "", false});
  }
  return mounts;
}

std::vector<BindMount> Environment::BindMounts(const DesktopRequest& request) const {
  return BindMounts(request, RealHost());
}

std::map<std::string, std::string> Environment::EnvVars(const DesktopRequest& request) const {
  std::map<std::string, std::string> vars;
  // Display and audio sockets both land in the container runtime dir.
  if (request.Display || request.Audio) vars["XDG_RUNTIME_DIR"] = k_runtime;
  if (request.Display) {
    if (DisplayServer == "x11") {
      if (!X11Display.empty()) vars["DISPLAY"] = X11Display;
    } else if (DisplayServer == "wslg") {
      vars["WAYLAND_DISPLAY"] = "wayland-0";
      vars["DISPLAY"] = ":0";
    } else if (DisplayServer == "wayland") {
      // WAYLAND_DISPLAY is set only when the protocol allows Wayland. DISPLAY is set whenever
      // X11Display is known.
      if (request.Protocol.empty() || request.Protocol == "auto" || request.Protocol == "wayland") {
        vars["WAYLAND_DISPLAY"] = "wayland-0";
      }
      if (!X11Display.empty()) vars["DISPLAY"] = X11Display;
    }
  }
  // Points at the container path of the bound pulse directory, never at the host's server text.
  if (request.Audio &&
      (AudioServer == "pulseaudio" || (AudioServer == "pipewire" && !PulseSocket.empty()))) {
    vars["PULSE_SERVER"] = "unix:" + k_runtime + "/pulse/native";
  }
  if (request.GPU && GPUAvailable) {
    // Only the first card device decides, and render nodes are skipped. An unknown or microsoft
    // vendor still ends the loop and sets nothing, while amd sets radeonsi for both variables.
    for (const GPUDevice& device : GPUDevices) {
      if (device.IsRender) continue;
      if (device.Vendor == "intel") {
        vars["MESA_LOADER_DRIVER_OVERRIDE"] = "iris";
        vars["LIBVA_DRIVER_NAME"] = "iHD";
      } else if (device.Vendor == "amd") {
        vars["MESA_LOADER_DRIVER_OVERRIDE"] = "radeonsi";
        vars["LIBVA_DRIVER_NAME"] = "radeonsi";
      } else if (device.Vendor == "nvidia") {
        vars["LIBVA_DRIVER_NAME"] = "nvidia";
      }
      break;
    }
  }
  // Passed unchanged, since a unix:path socket is bound at its own path.
  if (request.Display && !DBusSession.empty()) vars["DBUS_SESSION_BUS_ADDRESS"] = DBusSession;
  return vars;
}

std::vector<std::string> NspawnArgs(const std::vector<BindMount>& mounts) {
  std::vector<std::string> args;
  args.reserve(mounts.size());
  for (const BindMount& mount : mounts) {
    // An empty Target binds to the same path: {"/dev/shm", "", false} gives
    // "--bind=/dev/shm:/dev/shm".
    const std::string& target = mount.Target.empty() ? mount.Source : mount.Target;
    args.push_back((mount.ReadOnly ? "--bind-ro=" : "--bind=") + mount.Source + ":" + target);
  }
  return args;
}

}  // namespace tessaline::desktop
