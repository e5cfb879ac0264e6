/*
 * Fills an Environment by probing the host only through the Host function table. Detect marks WSL
 * first, then picks a display server, an audio server and the DRI devices in turn, and last copies
 * the session bus address. Each step writes its own fields, but display detection reads IsWSL, so
 * WSL must be marked before it runs. A missing socket, directory or file leaves a field empty or
 * "none" and is never an error.
 */
#include <charconv>
#include <string_view>

#include "desktop/environment.hpp"
#include "desktop/host.hpp"
#include "util/path_clean.hpp"
#include "util/strings.hpp"

namespace tessaline::desktop {
namespace {

constexpr const char* k_wslg_path = "/mnt/wslg";

// A variable that is set to an empty text counts as not set: it names no socket or display.
std::string env_value(const Host& host, const char* name) {
  return host.lookup_env(name).value_or("");
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Exact text match only: any other ID, including one written in upper case, is returned unchanged.
std::string vendor_name(const std::string& id) {
  if (id == "0x8086") return "intel";
  if (id == "0x1002") return "amd";
  if (id == "0x10de") return "nvidia";
  if (id == "0x1414") return "microsoft";
  return id;
}

// The vendor of a DRM card, or nullopt when its vendor file cannot be read.
std::optional<std::string> card_vendor(const Host& host, const std::string& card) {
  auto text = host.read_file("/sys/class/drm/" + card + "/device/vendor");
  if (!text) return std::nullopt;
  // Trimmed so that a trailing newline in the file does not stop the match.
  return vendor_name(std::string(util::TrimSpace(*text)));
}

void detect_display(const Host& host, const std::string& runtime_dir, Environment& env) {
  const std::string wslg_wayland = std::string(k_wslg_path) + "/runtime-dir/wayland-0";
  // WSLg wins outright: when its Wayland socket exists, WAYLAND_DISPLAY and DISPLAY are never
  // looked at. X11Socket here holds the socket directory, not a socket file.
  if (env.IsWSL && host.stat_exists(wslg_wayland)) {
    env.DisplayServer = "wslg";
    env.WaylandSocket = wslg_wayland;
    const std::string x11_dir = std::string(k_wslg_path) + "/.X11-unix";
    if (host.stat_exists(x11_dir)) {
      env.X11Socket = x11_dir;
      env.X11Display = ":0";
    }
    return;
  }
  if (std::string wayland = env_value(host, "WAYLAND_DISPLAY"); !wayland.empty()) {
    // An absolute WAYLAND_DISPLAY is used as it stands, and a bare name is joined to the runtime
    // dir, e.g. "wayland-1" for uid 1000 gives /run/user/1000/wayland-1. If that socket is
    // missing, the default below is tried.
    std::string socket =
        wayland.front() == '/' ? wayland : util::CleanPath(runtime_dir + "/" + wayland);
    if (host.stat_exists(socket)) {
      env.DisplayServer = "wayland";
      env.WaylandSocket = socket;
      return;
    }
  }
  // Tried even when WAYLAND_DISPLAY is unset, so a Wayland socket wins over DISPLAY.
  if (std::string socket = runtime_dir + "/wayland-0"; host.stat_exists(socket)) {
    env.DisplayServer = "wayland";
    env.WaylandSocket = socket;
    return;
  }
  if (std::string display = env_value(host, "DISPLAY"); !display.empty()) {
    env.DisplayServer = "x11";
    env.X11Display = display;
    // host:display.screen, with the host and the screen optional.
    std::string_view number = display;
    // The display number picks the socket: ":1" gives /tmp/.X11-unix/X1, and "localhost:10.0"
    // gives X10. The server counts as x11 from DISPLAY alone, even when that socket is missing.
    if (size_t colon = number.rfind(':'); colon != std::string_view::npos) {
      number.remove_prefix(colon + 1);
    }
    number = number.substr(0, number.find('.'));
    std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    if (host.stat_exists(socket)) env.X11Socket = socket;
    return;
  }
  env.DisplayServer = "none";
}

void detect_audio(const Host& host, const std::string& runtime_dir, Environment& env) {
  const std::string pipewire = runtime_dir + "/pipewire-0";
  const std::string pulse = runtime_dir + "/pulse/native";
  // PipeWire comes first. A PulseAudio socket found beside it is kept for programs that talk to
  // PulseAudio.
  if (host.stat_exists(pipewire)) {
    env.AudioServer = "pipewire";
    env.PipeWireSocket = pipewire;
    if (host.stat_exists(pulse)) env.PulseSocket = pulse;
    return;
  }
  // PULSE_SERVER beats the default socket. Its text is stored unparsed and may be an address
  // rather than a path.
  if (std::string server = env_value(host, "PULSE_SERVER"); !server.empty()) {
    env.AudioServer = "pulseaudio";
    env.PulseSocket = server;
    return;
  }
  if (host.stat_exists(pulse)) {
    env.AudioServer = "pulseaudio";
    env.PulseSocket = pulse;
    return;
  }
  env.AudioServer = "none";
}

// The card number a render node renderD<N> belongs to: N - 128.
std::optional<long> render_node_card(std::string_view number) {
  // from_chars does not accept a leading '+', so it is skipped here.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  long n = 0;
  auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), n);
  // The whole text must be a number: "" and "12a" give nullopt.
  if (number.empty() || err != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  // Numbers below 128 belong to no card. For example, renderD129 gives card 1.
  if (n - 128 < 0) return std::nullopt;
  return n - 128;
}

// If /dev/dri cannot be listed, no GPU is recorded. Entries visit in list_dir order, and names
// other than card* and renderD* are skipped.
void detect_gpu(const Host& host, Environment& env) {
  auto names = host.list_dir("/dev/dri");
  if (!names) return;
  for (const std::string& name : *names) {
    GPUDevice device;
    device.Path = "/dev/dri/" + name;
    if (starts_with(name, "card")) {
      if (auto vendor = card_vendor(host, name)) {
        device.Vendor = *vendor;
        device.Renderer = "/sys/class/drm/" + name + "/device";
      }
      env.DRICardDevices.push_back(device.Path);
    } else if (starts_with(name, "renderD")) {
      device.IsRender = true;
      if (auto card = render_node_card(std::string_view(name).substr(7))) {
        // A render node takes its vendor from the matching card, or stays empty when that card's
        // vendor is unreadable.
        device.Vendor = card_vendor(host, "card" + std::to_string(*card)).value_or("");
      }
      env.DRIRenderNodes.push_back(device.Path);
    } else {
      continue;
    }
    env.GPUDevices.push_back(std::move(device));
  }
  env.GPUAvailable = !env.GPUDevices.empty();
}

}  // namespace

Environment Detect(const Host& host) {
  Environment env;
  // Built from the uid, not from XDG_RUNTIME_DIR.
  const std::string runtime_dir = "/run/user/" + std::to_string(host.current_uid());
  if (host.stat_exists("/proc/sys/fs/binfmt_misc/WSLInterop") || host.stat_exists(k_wslg_path)) {
    env.IsWSL = true;
    env.WSLgPath = k_wslg_path;
  }
  detect_display(host, runtime_dir, env);
  detect_audio(host, runtime_dir, env);
  detect_gpu(host, env);
  env.DBusSession = env_value(host, "DBUS_SESSION_BUS_ADDRESS");
  return env;
}

Environment Detect() { return Detect(RealHost()); }

}  // namespace tessaline::desktop
