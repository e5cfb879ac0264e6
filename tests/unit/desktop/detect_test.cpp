/*
 * Checks Detect, which builds an Environment from a Host: display server, audio server, session
 * bus and GPU devices. Also checks RealHost, the Host backed by the running machine. Most cases
 * feed a FakeHost whose default uid 1000 puts the run-time directory at /run/user/1000. describe
 * flattens an Environment into one line, so a failed comparison shows every field. The GPU test
 * supplies a /dev/dri listing plus sysfs vendor files, and the RealHost test makes real system
 * calls on a temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "desktop/environment.hpp"
#include "desktop/host.hpp"
#include "fake_host.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::desktop {
namespace {

using testing::FakeHost;

// Prints each field, with GPU devices as bracketed path, vendor, third field and a render mark, so
// got and want can be compared by eye.
std::string describe(const Environment& e) {
  std::string out = "display=" + e.DisplayServer + " wayland=" + e.WaylandSocket +
                    " x11=" + e.X11Socket + " x11display=" + e.X11Display + " wslg=" + e.WSLgPath +
                    " wsl=" + (e.IsWSL ? "1" : "0") + " audio=" + e.AudioServer +
                    " pipewire=" + e.PipeWireSocket + " pulse=" + e.PulseSocket +
                    " gpu=" + (e.GPUAvailable ? "1" : "0") + " bus=" + e.DBusSession + " devices:";
  for (const auto& d : e.GPUDevices) {
    out += " [" + d.Path + " " + d.Vendor + " " + d.Renderer + (d.IsRender ? " render]" : "]");
  }
  out += " render:";
  for (const auto& p : e.DRIRenderNodes) out += " " + p;
  out += " cards:";
  for (const auto& p : e.DRICardDevices) out += " " + p;
  return out;
}

// A case with an empty FakeHost must produce a default-constructed Environment.
struct DisplayAudioCase {
  const char* name;
  FakeHost host;
  Environment want;
};

TEST(DetectTest, DisplayAndAudioServers) {
  auto env = [](Environment e) { return e; };
  // Wayland is tried first: a relative WAYLAND_DISPLAY is looked up in /run/user/<uid>, an
  // absolute one is used as given, and a missing socket falls back to wayland-0 there. When
  // Wayland is chosen, the X11 fields stay empty. Otherwise DISPLAY decides: the number after the
  // colon, before any dot, picks /tmp/.X11-unix/X<n>, so localhost:10.0 gives X10 and the
  // colonless 2.1 gives X2. Without that socket the server is still x11, with an empty X11Socket.
  // Empty variables count as unset.
  const DisplayAudioCase cases[] = {
      {"nothing at all", {}, {}},
      {"relative WAYLAND_DISPLAY in the run-time directory",
       {.env = {{"WAYLAND_DISPLAY", "wayland-1"}}, .paths = {"/run/user/1000/wayland-1"}},
       env({.DisplayServer = "wayland", .WaylandSocket = "/run/user/1000/wayland-1"})},
      {"absolute WAYLAND_DISPLAY",
       {.env = {{"WAYLAND_DISPLAY", "/srv/wl"}}, .paths = {"/srv/wl"}},
       env({.DisplayServer = "wayland", .WaylandSocket = "/srv/wl"})},
      {"WAYLAND_DISPLAY names a missing socket, wayland-0 exists",
       {.env = {{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":0"}},
        .paths = {"/run/user/1000/wayland-0", "/tmp/.X11-unix/X0"}},
       env({.DisplayServer = "wayland", .WaylandSocket = "/run/user/1000/wayland-0"})},
      {"WAYLAND_DISPLAY missing and no wayland-0: X11 is looked at",
       {.env = {{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":1"}},
        .paths = {"/tmp/.X11-unix/X1"}},
       env({.DisplayServer = "x11", .X11Socket = "/tmp/.X11-unix/X1", .X11Display = ":1"})},
      {"forwarded X11 display localhost:10.0",
       {.env = {{"DISPLAY", "localhost:10.0"}}, .paths = {"/tmp/.X11-unix/X10"}},
       env({.DisplayServer = "x11",
            .X11Socket = "/tmp/.X11-unix/X10",
            .X11Display = "localhost:10.0"})},
      {"X11 display without a socket is still x11",
       {.env = {{"DISPLAY", ":3"}}},
       env({.DisplayServer = "x11", .X11Display = ":3"})},
      {"display without a colon is a bare number",
       {.env = {{"DISPLAY", "2.1"}}, .paths = {"/tmp/.X11-unix/X2"}},
       env({.DisplayServer = "x11", .X11Socket = "/tmp/.X11-unix/X2", .X11Display = "2.1"})},
      {"empty variables name nothing",
       {.env = {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}, {"PULSE_SERVER", ""}},
        .paths = {"/run/user/1000"}},
       {}},
      {"WSLg with its X11 directory",
       {.env = {{"DISPLAY", ":0"}},
        .paths = {"/mnt/wslg", "/mnt/wslg/runtime-dir/wayland-0", "/mnt/wslg/.X11-unix"}},
       env({.DisplayServer = "wslg",
            .WaylandSocket = "/mnt/wslg/runtime-dir/wayland-0",
            .X11Socket = "/mnt/wslg/.X11-unix",
            .X11Display = ":0",
            .WSLgPath = "/mnt/wslg",
            .IsWSL = true})},
      {"WSL known by its interop entry, WSLg without an X11 directory",
       {.env = {{"DISPLAY", ":0"}},
        .paths = {"/proc/sys/fs/binfmt_misc/WSLInterop", "/mnt/wslg/runtime-dir/wayland-0"}},
       env({.DisplayServer = "wslg",
            .WaylandSocket = "/mnt/wslg/runtime-dir/wayland-0",
            .WSLgPath = "/mnt/wslg",
            .IsWSL = true})},
      {"WSL without a WSLg socket goes on to the usual checks",
       {.env = {{"DISPLAY", ":0"}},
        .paths = {"/proc/sys/fs/binfmt_misc/WSLInterop", "/tmp/.X11-unix/X0"}},
       env({.DisplayServer = "x11",
            .X11Socket = "/tmp/.X11-unix/X0",
            .X11Display = ":0",
            .WSLgPath = "/mnt/wslg",
            .IsWSL = true})},
      {"a WSLg socket on a host that is not WSL is ignored",
       {.env = {{"DISPLAY", ":0"}}, .paths = {"/mnt/wslg/runtime-dir/wayland-0"}},
       env({.DisplayServer = "x11", .X11Display = ":0"})},
      {"PipeWire with its PulseAudio socket",
       {.paths = {"/run/user/1000/pipewire-0", "/run/user/1000/pulse/native"}},
       env({.AudioServer = "pipewire",
            .PipeWireSocket = "/run/user/1000/pipewire-0",
            .PulseSocket = "/run/user/1000/pulse/native"})},
      {"PipeWire wins over PULSE_SERVER",
       {.env = {{"PULSE_SERVER", "tcp:box"}}, .paths = {"/run/user/1000/pipewire-0"}},
       env({.AudioServer = "pipewire", .PipeWireSocket = "/run/user/1000/pipewire-0"})},
      {"PULSE_SERVER wins over the native socket",
       {.env = {{"PULSE_SERVER", "unix:/srv/pulse/native"}},
        .paths = {"/run/user/1000/pulse/native"}},
       env({.AudioServer = "pulseaudio", .PulseSocket = "unix:/srv/pulse/native"})},
      {"PulseAudio native socket",
       {.paths = {"/run/user/1000/pulse/native"}},
       env({.AudioServer = "pulseaudio", .PulseSocket = "/run/user/1000/pulse/native"})},
      {"root's run-time directory is its own",
       {.uid = 0,
        .env = {{"WAYLAND_DISPLAY", "wayland-1"}},
        .paths = {"/run/user/0/wayland-1", "/run/user/1000/wayland-1", "/run/user/0/pipewire-0",
                  "/run/user/0/pulse/native", "/run/user/1000/pipewire-0"}},
       env({.DisplayServer = "wayland",
            .WaylandSocket = "/run/user/0/wayland-1",
            .AudioServer = "pipewire",
            .PipeWireSocket = "/run/user/0/pipewire-0",
            .PulseSocket = "/run/user/0/pulse/native"})},
      {"root without sockets of its own finds none of user 1000's",
       {.uid = 0,
        .env = {{"WAYLAND_DISPLAY", "wayland-0"}},
        .paths = {"/run/user/1000/wayland-0", "/run/user/1000/pulse/native"}},
       {}},
      {"session bus address is taken as it is",
       {.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus,guid=ab"}}},
       env({.DBusSession = "unix:path=/run/user/1000/bus,guid=ab"})},
  };
  // Audio takes the first match: a pipewire-0 socket, then a non-empty PULSE_SERVER copied
  // verbatim, then the pulse/native socket; with PipeWire the native socket is still recorded.
  // These paths use the current uid, so root looks only under /run/user/0 and never picks up user
  // 1000's sockets. The session bus address is copied unchanged.
  for (const auto& c : cases) {
    // WSL is recognised by /mnt/wslg existing or by the WSLInterop entry, and then WSLgPath is
    // /mnt/wslg even when detection falls through to X11. The WSLg Wayland socket counts only on
    // WSL.
    Environment got = Detect(c.host.host());
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << describe(got)
                           << "\nwant: " << describe(c.want);
  }
}

// Only /dev/dri entries starting with card or renderD become devices, in listing order, so by-path
// and controlD64 are dropped while renderDx and renderD5 are kept. A card's vendor comes from its
// trimmed sysfs vendor file; 0x8086 is shown as intel and other IDs stay as text. Only cards carry
// the sysfs directory. A render node takes its vendor from card<N-128>, so renderD129 matches
// card1, while renderD5 does not take card-123's vendor.
TEST(DetectTest, GpuDevicesAndVendors) {
  FakeHost host;
  host.dirs["/dev/dri"] = {"by-path",    "card0",    "renderD128", "card1",     "renderD129",
                           "renderD130", "renderDx", "renderD5",   "controlD64"};
  host.files["/sys/class/drm/card0/device/vendor"] = "0x8086\n";
  // Surrounding spaces and the newline are trimmed, giving 0x1af4.
  host.files["/sys/class/drm/card1/device/vendor"] = " 0x1af4 \n";
  // card2 has no vendor file: renderD130's vendor stays empty.
  host.files["/sys/class/drm/card-123/device/vendor"] = "0x10de";

  Environment got = Detect(host.host());
  const std::vector<GPUDevice> want = {
      {"/dev/dri/card0", "intel", "/sys/class/drm/card0/device", false},
      {"/dev/dri/renderD128", "intel", "", true},
      {"/dev/dri/card1", "0x1af4", "/sys/class/drm/card1/device", false},
      {"/dev/dri/renderD129", "0x1af4", "", true},
      {"/dev/dri/renderD130", "", "", true},
      {"/dev/dri/renderDx", "", "", true},
      {"/dev/dri/renderD5", "", "", true},
  };
  EXPECT_EQ(got.GPUDevices, want) << describe(got);
  EXPECT_TRUE(got.GPUAvailable);
  // Cards and render nodes are also kept in two separate lists, each in listing order.
  EXPECT_EQ(got.DRICardDevices, (std::vector<std::string>{"/dev/dri/card0", "/dev/dri/card1"}));
  EXPECT_EQ(
      got.DRIRenderNodes,
      (std::vector<std::string>{"/dev/dri/renderD128", "/dev/dri/renderD129", "/dev/dri/renderD130",
                                "/dev/dri/renderDx", "/dev/dri/renderD5"}));

  // A card whose vendor file cannot be read has neither vendor nor sysfs directory.
  FakeHost unread;
  unread.dirs["/dev/dri"] = {"card3"};
  EXPECT_EQ(Detect(unread.host()).GPUDevices,
            (std::vector<GPUDevice>{{"/dev/dri/card3", "", "", false}}));

  FakeHost none;
  // A listing with no card or render entries leaves GPUAvailable false, just like a missing
  // /dev/dri.
  none.dirs["/dev/dri"] = {"by-path"};
  Environment empty = Detect(none.host());
  EXPECT_FALSE(empty.GPUAvailable);
  EXPECT_TRUE(empty.GPUDevices.empty());
  EXPECT_FALSE(Detect(FakeHost{}.host()).GPUAvailable);  // no /dev/dri at all
}

// Uses the real filesystem and process environment: list_dir returns sorted names, read_file
// accepts only regular files, stat_exists accepts anything that exists, and the uid and variables
// come from the running process.
TEST(RealHostTest, ListsSortedNamesReadsOnlyRegularFilesAndChecksExistence) {
  tessaline::testing::TempDir dir;
  dir.write("dri/renderD128", "");
  dir.write("dri/card1", "");
  dir.write("dri/card0", "");
  std::string vendor = dir.write("vendor", "0x1002\n");
  std::string fifo = dir / "fifo";
  // A FIFO exists for stat but is not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Host host = RealHost();
  auto names = host.list_dir(dir / "dri");
  ASSERT_TRUE(names) << names.error().message();
  // Sorted, although the files were written as renderD128, card1, card0.
  EXPECT_EQ(*names, (std::vector<std::string>{"card0", "card1", "renderD128"}));
  EXPECT_FALSE(host.list_dir(dir / "missing"));
  // The contents come back unchanged, newline included; trimming happens in Detect.
  EXPECT_EQ(host.read_file(vendor).value_or(""), "0x1002\n");
  EXPECT_FALSE(host.read_file(fifo));  // and does not wait for a writer
  EXPECT_TRUE(host.stat_exists(fifo));
  EXPECT_FALSE(host.stat_exists(dir / "missing"));
  // current_uid reports the process's real uid.
  EXPECT_EQ(host.current_uid(), static_cast<unsigned>(::getuid()));
  ::setenv("TESSALINE_DESKTOP_TEST_VAR", "x", 1);
  EXPECT_EQ(host.lookup_env("TESSALINE_DESKTOP_TEST_VAR"), std::optional<std::string>("x"));
  ::unsetenv("TESSALINE_DESKTOP_TEST_VAR");
  // nullopt after unsetenv shows that lookups read the live environment and tell unset apart from
  // empty.
  EXPECT_EQ(host.lookup_env("TESSALINE_DESKTOP_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace tessaline::desktop
