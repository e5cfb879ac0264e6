/*
 * Checks how an Environment turns a DesktopRequest into container bind mounts and environment
 * variables, and how NspawnArgs renders mounts as systemd-nspawn options. Builder functions give
 * typical hosts; the table test compares both outputs per case and prints them with describe on
 * mismatch. Further tests cover webcam discovery by listing /dev, a whole run from a detected
 * FakeHost, and NspawnArgs defaults. Inside the container, the run-time directory is
 * /run/user/1000 in every case here.
 */
#include <gtest/gtest.h>

#include "desktop/environment.hpp"
#include "desktop/host.hpp"
#include "fake_host.hpp"

namespace tessaline::desktop {
namespace {

using testing::FakeHost;
using Vars = std::map<std::string, std::string>;

// One line per mount, with source, target and ro or rw; an empty target prints as nothing.
std::string describe(const std::vector<BindMount>& mounts) {
  std::string out;
  for (const auto& m : mounts) {
    out += "  {" + m.Source + " -> " + m.Target + (m.ReadOnly ? " ro}\n" : " rw}\n");
  }
  return out;
}

// Map iteration is sorted by key, so the output order is stable.
std::string describe(const Vars& vars) {
  std::string out;
  for (const auto& [k, v] : vars) out += "  " + k + "=" + v + "\n";
  return out;
}

// A forwarded display with socket X10 and a unix:path bus address that carries a guid.
Environment x11_host() {
  return {.DisplayServer = "x11",
          .X11Socket = "/tmp/.X11-unix/X10",
          .X11Display = "localhost:10.0",
          .DBusSession = "unix:path=/run/user/1000/bus,guid=0123abcd"};
}

// A Wayland socket named wayland-1, plus Xwayland's :0.
Environment wayland_host() {
  return {.DisplayServer = "wayland",
          .WaylandSocket = "/run/user/1000/wayland-1",
          .X11Socket = "/tmp/.X11-unix/X0",
          .X11Display = ":0"};
}

// One Intel card and its render node, listed card first.
Environment intel_gpu_host() {
  return {.GPUAvailable = true,
          .GPUDevices = {{"/dev/dri/card0", "intel", "/sys/class/drm/card0/device", false},
                         {"/dev/dri/renderD128", "intel", "", true}},
          .DRIRenderNodes = {"/dev/dri/renderD128"},
          .DRICardDevices = {"/dev/dri/card0"}};
}

// Mounts are compared as an ordered list; variables as a map, so their order does not matter.
struct PassThroughCase {
  const char* name;
  Environment env;
  DesktopRequest request;
  std::vector<BindMount> mounts;
  Vars vars;
};

// Display mounts come in order: the Wayland socket, renamed to wayland-0 inside; the X11
// directory, read-only; /dev/shm; then the bus socket, taken from the unix:path= value up to the
// comma. An abstract bus address mounts nothing but is still passed on. An empty protocol gives
// both Wayland and X11, "wayland" drops the X11 directory but keeps DISPLAY, and "x11" drops
// Wayland. WSLg instead mounts its whole runtime-dir as /run/user/1000 and keeps WAYLAND_DISPLAY.
TEST(PassThroughTest, MountsAndVariablesForEachKindOfHost) {
  // Puts the render node first, to show that driver choice looks for the first card rather than
  // the first device.
  Environment render_first = intel_gpu_host();
  std::swap(render_first.GPUDevices[0], render_first.GPUDevices[1]);
  Environment odd_vendor = intel_gpu_host();
  odd_vendor.GPUDevices[0].Vendor = "0x1af4";
  Environment amd = intel_gpu_host();
  amd.GPUDevices[0].Vendor = "amd";
  Environment nvidia = intel_gpu_host();
  nvidia.GPUDevices[0].Vendor = "nvidia";
  Environment no_gpu = intel_gpu_host();
  // The devices stay listed, but GPUAvailable is false; the last case shows the flag gates both
  // mounts and variables.
  no_gpu.GPUAvailable = false;

  // Audio mounts the PipeWire socket at /run/user/1000/pipewire-0 whatever the host uid. For
  // PulseAudio it mounts a directory at /run/user/1000/pulse: the parent of a native socket or of
  // a unix: address, while /srv/pulse is mounted as it is. A tcp: server has nothing to mount.
  // PipeWire without a Pulse socket sets only XDG_RUNTIME_DIR.
  const PassThroughCase cases[] = {
      {"nothing asked", x11_host(), {}, {}, {}},
      {"display only on an X11 host: the X11 directory, /dev/shm, the bus socket before the guid",
       x11_host(),
       {.Display = true},
       {{"/tmp/.X11-unix", "/tmp/.X11-unix", true},
        {"/dev/shm", "", false},
        {"/run/user/1000/bus", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DISPLAY", "localhost:10.0"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus,guid=0123abcd"}}},
      {"an abstract bus address binds nothing but is passed on",
       {.DisplayServer = "x11", .DBusSession = "unix:abstract=/tmp/dbus-x,guid=1"},
       {.Display = true},
       {{"/dev/shm", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x,guid=1"}}},
      {"Wayland host, automatic protocol: Wayland socket and Xwayland directory",
       wayland_host(),
       {.Display = true},
       {{"/run/user/1000/wayland-1", "/run/user/1000/wayland-0", false},
        {"/tmp/.X11-unix", "/tmp/.X11-unix", true},
        {"/dev/shm", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"}}},
      {"Wayland host, Wayland asked for: no X11 directory",
       wayland_host(),
       {.Display = true, .Protocol = "wayland"},
       {{"/run/user/1000/wayland-1", "/run/user/1000/wayland-0", false}, {"/dev/shm", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"}}},
      {"Wayland host, X11 asked for: only the X11 directory, no WAYLAND_DISPLAY",
       wayland_host(),
       {.Display = true, .Protocol = "x11"},
       {{"/tmp/.X11-unix", "/tmp/.X11-unix", true}, {"/dev/shm", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DISPLAY", ":0"}}},
      {"X11 host, Wayland asked for: nothing to show on",
       x11_host(),
       {.Display = true, .Protocol = "wayland"},
       {{"/dev/shm", "", false}, {"/run/user/1000/bus", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DISPLAY", "localhost:10.0"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus,guid=0123abcd"}}},
      {"WSLg: the run-time directory and the X11 directory",
       {.DisplayServer = "wslg",
        .WaylandSocket = "/mnt/wslg/runtime-dir/wayland-0",
        .X11Socket = "/mnt/wslg/.X11-unix",
        .X11Display = ":0",
        .WSLgPath = "/mnt/wslg",
        .IsWSL = true},
       {.Display = true, .Protocol = "x11"},
       {{"/mnt/wslg/runtime-dir", "/run/user/1000", false},
        {"/mnt/wslg/.X11-unix", "/tmp/.X11-unix", true},
        {"/dev/shm", "", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"}}},
      {"PipeWire with PulseAudio compatibility",
       {.AudioServer = "pipewire",
        .PipeWireSocket = "/run/user/0/pipewire-0",
        .PulseSocket = "/run/user/0/pulse/native"},
       {.Audio = true},
       {{"/run/user/0/pipewire-0", "/run/user/1000/pipewire-0", false},
        {"/run/user/0/pulse", "/run/user/1000/pulse", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}},
      {"PipeWire alone",
       {.AudioServer = "pipewire", .PipeWireSocket = "/run/user/1000/pipewire-0"},
       {.Audio = true},
       {{"/run/user/1000/pipewire-0", "/run/user/1000/pipewire-0", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}}},
      {"PulseAudio native socket: its directory",
       {.AudioServer = "pulseaudio", .PulseSocket = "/run/user/1000/pulse/native"},
       {.Audio = true},
       {{"/run/user/1000/pulse", "/run/user/1000/pulse", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}},
      {"PulseAudio server given as a directory",
       {.AudioServer = "pulseaudio", .PulseSocket = "/srv/pulse"},
       {.Audio = true},
       {{"/srv/pulse", "/run/user/1000/pulse", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}},
      {"PulseAudio unix: server address binds the socket's directory",
       {.AudioServer = "pulseaudio", .PulseSocket = "unix:/srv/pulse/native"},
       {.Audio = true},
       {{"/srv/pulse", "/run/user/1000/pulse", false}},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}},
      {"PulseAudio over the network has no socket to bind",
       {.AudioServer = "pulseaudio", .PulseSocket = "tcp:soundbox:4713"},
       {.Audio = true},
       {},
       {{"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}},
      {"Intel GPU: render nodes then cards, Intel drivers",
       intel_gpu_host(),
       {.GPU = true},
       {{"/dev/dri/renderD128", "", false}, {"/dev/dri/card0", "", false}},
       {{"MESA_LOADER_DRIVER_OVERRIDE", "iris"}, {"LIBVA_DRIVER_NAME", "iHD"}}},
      {"the first card decides even when a render node comes first",
       render_first,
       {.GPU = true},
       {{"/dev/dri/renderD128", "", false}, {"/dev/dri/card0", "", false}},
       {{"MESA_LOADER_DRIVER_OVERRIDE", "iris"}, {"LIBVA_DRIVER_NAME", "iHD"}}},
      {"AMD drivers",
       amd,
       {.GPU = true},
       {{"/dev/dri/renderD128", "", false}, {"/dev/dri/card0", "", false}},
       {{"MESA_LOADER_DRIVER_OVERRIDE", "radeonsi"}, {"LIBVA_DRIVER_NAME", "radeonsi"}}},
      {"NVIDIA drivers",
       nvidia,
       {.GPU = true},
       {{"/dev/dri/renderD128", "", false}, {"/dev/dri/card0", "", false}},
       {{"LIBVA_DRIVER_NAME", "nvidia"}}},
      {"a vendor outside the table sets no driver",
       odd_vendor,
       {.GPU = true},
       {{"/dev/dri/renderD128", "", false}, {"/dev/dri/card0", "", false}},
       {}},
      {"GPU asked for on a host without one", no_gpu, {.GPU = true}, {}, {}},
  };
  FakeHost fake;
  // No table case asks for a webcam, so an empty fake host is enough; fake must outlive host,
  // whose functions point into it.
  const Host host = fake.host();
  for (const auto& c : cases) {
    // GPU mounts put every render node before every card. The vendor of the first card picks the
    // drivers: intel gives iris and iHD, amd gives radeonsi for both, nvidia gives only a LIBVA
    // driver, and any other vendor gives no variables.
    auto mounts = c.env.BindMounts(c.request, host);
    EXPECT_EQ(mounts, c.mounts) << c.name << "\n got:\n"
                                << describe(mounts) << "want:\n"
                                << describe(c.mounts);
    // XDG_RUNTIME_DIR is /run/user/1000 in every case that asks for display or audio, and is
    // absent for GPU-only or empty requests.
    auto vars = c.env.EnvVars(c.request);
    EXPECT_EQ(vars, c.vars) << c.name << "\n got:\n"
                            << describe(vars) << "want:\n"
                            << describe(c.vars);
  }
}

// Only /dev entries whose names start with video are mounted, so null, vhci and media0 are
// skipped. Webcams add no variables.
TEST(PassThroughTest, WebcamsAreFoundByListingDev) {
  FakeHost fake;
  fake.dirs["/dev"] = {"null", "video0", "vhci", "video2", "media0"};
  Environment env;
  EXPECT_EQ(env.BindMounts({.Webcam = true}, fake.host()),
            (std::vector<BindMount>{{"/dev/video0", "", false}, {"/dev/video2", "", false}}));
  EXPECT_TRUE(env.EnvVars({.Webcam = true}).empty());
  // /dev cannot be listed: no webcams, no failure.
  EXPECT_TRUE(env.BindMounts({.Webcam = true}, FakeHost{}.host()).empty());
}

// A detected host end to end: mounts come display first, then audio, GPU and webcams, and last
// /dev/shm and the bus socket. The vendor file 0x1002 leads to the radeonsi drivers. The bus
// address has no guid, so its whole path is the socket.
TEST(PassThroughTest, WholeDesktopFromADetectedHost) {
  FakeHost fake;
  fake.env = {{"WAYLAND_DISPLAY", "wayland-0"},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}};
  fake.paths = {"/run/user/1000/wayland-0", "/run/user/1000/pipewire-0",
                "/run/user/1000/pulse/native"};
  fake.dirs["/dev/dri"] = {"card0", "renderD128"};
  fake.dirs["/dev"] = {"video0"};
  fake.files["/sys/class/drm/card0/device/vendor"] = "0x1002\n";
  const Host host = fake.host();
  Environment env = Detect(host);
  DesktopRequest all{.Display = true, .Audio = true, .GPU = true, .Webcam = true};
  // Every mount here has an empty target, so each option repeats the source after the colon.
  EXPECT_EQ(NspawnArgs(env.BindMounts(all, host)),
            (std::vector<std::string>{
                "--bind=/run/user/1000/wayland-0:/run/user/1000/wayland-0",
                "--bind=/run/user/1000/pipewire-0:/run/user/1000/pipewire-0",
                "--bind=/run/user/1000/pulse:/run/user/1000/pulse",
                "--bind=/dev/dri/renderD128:/dev/dri/renderD128",
                "--bind=/dev/dri/card0:/dev/dri/card0",
                "--bind=/dev/video0:/dev/video0",
                "--bind=/dev/shm:/dev/shm",
                "--bind=/run/user/1000/bus:/run/user/1000/bus",
            }));
  EXPECT_EQ(env.EnvVars(all), (Vars{{"XDG_RUNTIME_DIR", "/run/user/1000"},
                                    {"WAYLAND_DISPLAY", "wayland-0"},
                                    {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
                                    {"MESA_LOADER_DRIVER_OVERRIDE", "radeonsi"},
                                    {"LIBVA_DRIVER_NAME", "radeonsi"},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}));
}

TEST(NspawnArgsTest, ReadOnlyAndTargetDefaults) {
  // A read-only mount becomes --bind-ro=, a writable one --bind=, and an empty target repeats the
  // source.
  EXPECT_EQ(NspawnArgs({{"/a", "/b", true}, {"/c", "", false}, {"/d", "", true}}),
            (std::vector<std::string>{"--bind-ro=/a:/b", "--bind=/c:/c", "--bind-ro=/d:/d"}));
  EXPECT_TRUE(NspawnArgs({}).empty());
}

}  // namespace
}  // namespace tessaline::desktop
