// What the host offers a desktop container (display, audio, GPU, session bus) and what a
// container asks for, turned into bind mounts and environment variables for systemd-nspawn.
// Inside the container the desktop user is always user 1000, so sockets go under /run/user/1000.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessaline::desktop {

inline constexpr const char* k_container_runtime_dir = "/run/user/1000";

struct GPUDevice {
  std::string Path;      // the device node, /dev/dri/<name>
  std::string Vendor;    // intel, amd, nvidia, microsoft or the raw vendor ID; empty if unread
  std::string Renderer;  // a card whose vendor was read: /sys/class/drm/<card>/device
  bool IsRender = false;

  bool operator==(const GPUDevice&) const = default;
};

// What a container asks for. Protocol: "wayland", "x11", or empty / "auto".
struct DesktopRequest {
  bool Display = false;
  bool Audio = false;
  bool GPU = false;
  bool Webcam = false;
  std::string Protocol;
};

// Target empty: the same path as Source.
struct BindMount {
  std::string Source;
  std::string Target;
  bool ReadOnly = false;

  bool operator==(const BindMount&) const = default;
};

struct Host;

struct Environment {
  std::string DisplayServer = "none";  // "wayland", "x11", "wslg" or "none"
  std::string WaylandSocket;
  std::string X11Socket;  // WSLg: the X11 socket directory
  std::string X11Display;
  std::string WSLgPath;  // "/mnt/wslg" on WSL
  bool IsWSL = false;
  std::string AudioServer = "none";  // "pipewire", "pulseaudio" or "none"
  std::string PipeWireSocket;
  std::string PulseSocket;  // a path, or the PulseAudio server text
  bool GPUAvailable = false;
  std::vector<GPUDevice> GPUDevices;
  std::vector<std::string> DRIRenderNodes;
  std::vector<std::string> DRICardDevices;
  std::string DBusSession;

  // The host paths to bind for the request, in a fixed order: display, audio, GPU, webcams
  // (found by listing /dev through `host`), /dev/shm, the session bus socket.
  std::vector<BindMount> BindMounts(const DesktopRequest& request, const Host& host) const;
  std::vector<BindMount> BindMounts(const DesktopRequest& request) const;

  // The variables that point the container's programs at what was bound.
  std::map<std::string, std::string> EnvVars(const DesktopRequest& request) const;

  bool operator==(const Environment&) const = default;
};

// Finds out what the host offers. Never fails: what cannot be found reads "none" or empty.
Environment Detect(const Host& host);
Environment Detect();

// One systemd-nspawn argument per mount, in order: --bind-ro=<source>:<target> for a read-only
// mount, --bind=<source>:<target> otherwise.
std::vector<std::string> NspawnArgs(const std::vector<BindMount>& mounts);

}  // namespace tessaline::desktop
