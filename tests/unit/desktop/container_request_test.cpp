// What the desktop command asks for, and what it says under sudo when no display was found.
#include "desktop/container_request.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"

namespace tessaline::desktop {
namespace {

using testing::FakeHost;

// The last two fields are the expected flags. Audio follows no_audio alone, while GPU is on only
// when the host reports one and no_gpu is off, as the last case shows.
TEST(ContainerRequest, FlagsAndTheHostsGPU) {
  Environment with_gpu;
  with_gpu.GPUAvailable = true;
  Environment without_gpu;
  struct Case {
    const Environment* env;
    const char* protocol;
    bool no_audio, no_gpu;
    bool audio, gpu;
  } cases[] = {
      {&with_gpu, "", false, false, true, true},
      {&with_gpu, "x11", true, false, false, true},
      {&with_gpu, "wayland", false, true, true, false},
      {&without_gpu, "", false, false, true, false},
  };
  for (const Case& c : cases) {
    const DesktopRequest request = ContainerRequest(*c.env, c.protocol, c.no_audio, c.no_gpu);
    // Display is on and Webcam off in every case, whatever the flags.
    EXPECT_TRUE(request.Display);
    EXPECT_EQ(request.Audio, c.audio) << c.protocol;
    EXPECT_EQ(request.GPU, c.gpu) << c.protocol;
    EXPECT_FALSE(request.Webcam);
    EXPECT_EQ(request.Protocol, c.protocol);
  }
}

// --no-gpu on a host with an Intel card: the devices are still detected, but nothing of them
// reaches the container; --no-audio on a PipeWire host keeps the run-time directory variable.
TEST(ContainerRequest, DisabledPassThroughLeavesNothingBehind) {
  FakeHost fake;
  fake.env = {{"DISPLAY", ":0"}};
  fake.paths = {"/tmp/.X11-unix/X0", "/run/user/1000/pipewire-0"};
  fake.dirs["/dev/dri"] = {"card0", "renderD128"};
  fake.files["/sys/class/drm/card0/device/vendor"] = "0x8086\n";
  // The Host's functions read fake through a captured this pointer, so fake must outlive host.
  const Host host = fake.host();
  const Environment env = Detect(host);
  ASSERT_TRUE(env.GPUAvailable);
  ASSERT_EQ(env.AudioServer, "pipewire");

  const DesktopRequest request = ContainerRequest(env, "", true, true);
  for (const BindMount& mount : env.BindMounts(request, host)) {
    // rfind with position 0 can only match at the start, so this asserts that no mount source
    // begins with /dev/dri.
    EXPECT_EQ(mount.Source.rfind("/dev/dri", 0), std::string::npos) << mount.Source;
    EXPECT_EQ(mount.Source.find("pipewire"), std::string::npos) << mount.Source;
  }
  const auto vars = env.EnvVars(request);
  EXPECT_EQ(vars.count("MESA_LOADER_DRIVER_OVERRIDE"), 0u);
  EXPECT_EQ(vars.count("LIBVA_DRIVER_NAME"), 0u);
  EXPECT_EQ(vars.count("PULSE_SERVER"), 0u);
  // The run-time directory variable stays because the display is still requested.
  EXPECT_EQ(vars.at("XDG_RUNTIME_DIR"), "/run/user/1000");
  EXPECT_EQ(vars.at("DISPLAY"), ":0");
}

TEST(SudoDisplayHint, NamesWhatSudoDropped) {
  FakeHost fake;
  // Without SUDO_USER there is no hint at all, even with no display variables set.
  EXPECT_EQ(SudoDisplayHint(fake.host(), "tessaline desktop app"), "");

  fake.env = {{"SUDO_USER", "alice"}};
  EXPECT_EQ(SudoDisplayHint(fake.host(), "tessaline desktop app"),
            "\nsudo did not pass on DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR (it resets the "
            "environment); keep them with:\n  sudo "
            "--preserve-env=DISPLAY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR tessaline desktop app");

  // An empty DISPLAY counts as dropped. The XDG_RUNTIME_DIR that sudo kept leaves both the
  // sentence and the --preserve-env list, and two names are joined with a single "and" instead of
  // a comma.
  fake.env = {{"SUDO_USER", "alice"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DISPLAY", ""}};
  EXPECT_EQ(SudoDisplayHint(fake.host(), "tessaline desktop app"),
            "\nsudo did not pass on DISPLAY and WAYLAND_DISPLAY (it resets the environment); keep "
            "them with:\n  sudo --preserve-env=DISPLAY,WAYLAND_DISPLAY tessaline desktop app");

  // Everything kept: the display is missing for another reason.
  fake.env = {{"SUDO_USER", "alice"},
              {"DISPLAY", ":0"},
              {"WAYLAND_DISPLAY", "wayland-0"},
              {"XDG_RUNTIME_DIR", "/run/user/1000"}};
  EXPECT_EQ(SudoDisplayHint(fake.host(), "tessaline desktop app"), "");
}

}  // namespace
}  // namespace tessaline::desktop
