// Whole unit and settings texts for a small set of manifests that together reach every directive
// that depends on the manifest or the node. Run with TESSALINE_UPDATE_GOLDEN=1 to rewrite the
// expected files after a deliberate change, then review the difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/host.hpp"
#include "generator_fixture.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"

namespace tessaline::unit {
namespace {

using tessaline::testing::read_file;
using tessaline::testing::TempDir;
using testing::FakeDecision;
using testing::golden_dir;
using testing::golden_manifest;

bool updating_golden() {
  const char* value = std::getenv("TESSALINE_UPDATE_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

void compare_with_golden(const std::string& file, const std::string& got) {
  const std::string path = golden_dir() + "/" + file;
  if (updating_golden()) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, read_file(path)) << "differs from " << path
                                  << " (TESSALINE_UPDATE_GOLDEN=1 rewrites it)";
}

// The desktop of a host with a Wayland session, PipeWire, an Intel GPU and a session bus; no
// webcams.
DesktopOptions wayland_desktop(const desktop::Host& host) {
  desktop::Environment env;
  env.DisplayServer = "wayland";
  env.WaylandSocket = "/run/user/1000/wayland-0";
  env.AudioServer = "pipewire";
  env.PipeWireSocket = "/run/user/1000/pipewire-0";
  env.PulseSocket = "/run/user/1000/pulse/native";
  env.GPUAvailable = true;
  env.GPUDevices = {{"/dev/dri/card0", "intel", "/sys/class/drm/card0/device", false},
                    {"/dev/dri/renderD128", "intel", "", true}};
  env.DRICardDevices = {"/dev/dri/card0"};
  env.DRIRenderNodes = {"/dev/dri/renderD128"};
  env.DBusSession = "unix:path=/run/user/1000/bus";
  return DesktopOptions{
      .Env = env,
      .Request =
          desktop::DesktopRequest{.Display = true, .Audio = true, .GPU = true, .Webcam = true},
      .host = &host};
}

struct GoldenCase {
  std::string name;        // <name>.json in, <name>.service and <name>.nspawn expected
  std::string ownership;   // the ID-mapped mount answer
  bool decision_expected;  // whether the generator must ask for it
  std::string node_type = "production";
  std::string landlock_enforce = "strict";
  bool enable_seccomp = true;
  bool desktop = false;
};

TEST(GoldenUnitTest, WholeUnitAndSettingsTexts) {
  const GoldenCase cases[] = {
      // Defaults everywhere: TasksMax=512, bridge without ports, on-failure after 10 s.
      {.name = "minimal", .ownership = "chown", .decision_expected = true},
      // Resources, Landlock wrapping with an absolute policy, seccomp, FIPS, twelve
      // inaccessible paths, environment values systemd would otherwise change, ports, a
      // read-only ID-mapped root, writable paths of each type, a TCP check, Restart=always.
      {.name = "hardened", .ownership = "map", .decision_expected = true},
      // Private network, no user namespace (SHARED_UID yes), a relative policy reference, the
      // desktop variables and mounts, an HTTP check, Restart=no from "never".
      {.name = "desktop", .ownership = "", .decision_expected = false, .desktop = true},
      // An empty command (no wrapper), FIPS defaults, a read-only root the probe cannot map,
      // an exec check, unless-stopped and a negative restart_sec.
      {.name = "exec_check", .ownership = "chown", .decision_expected = true},
      // A node that is not production, Landlock disabled, seccomp emission off; a check type
      // without a probe.
      {.name = "staging",
       .ownership = "map",
       .decision_expected = true,
       .node_type = "staging",
       .landlock_enforce = "disabled",
       .enable_seccomp = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeDecision decision{.answer = c.ownership.empty() ? "map" : c.ownership};
    GeneratorSettings settings = testing::settings_in(dir, decision);
    settings.nodeType = c.node_type;
    settings.landlockEnforce = c.landlock_enforce;
    settings.enableSeccomp = c.enable_seccomp;
    Generator generator(settings);

    shared::TessalineManifest manifest = golden_manifest(c.name);
    const desktop::Host host = testing::host_without_devices();
    const DesktopOptions desktop = wayland_desktop(host);
    const std::string vorivev = "/var/lib/tess/vorivev/" + manifest.ID;
    auto generated = generator.GenerateDesktop(manifest, vorivev, c.desktop ? &desktop : nullptr);
    ASSERT_TRUE(generated) << generated.error().message();

    if (c.decision_expected) {
      EXPECT_FALSE(decision.calls.empty());
      for (const auto& call : decision.calls) EXPECT_EQ(call, vorivev);
    } else {
      EXPECT_TRUE(decision.calls.empty());
    }
    compare_with_golden(c.name + ".service", read_file(generator.GetPath(manifest.ID)));
    compare_with_golden(c.name + ".nspawn", read_file(generator.settings_path(manifest.ID)));
  }
}

}  // namespace
}  // namespace tessaline::unit
