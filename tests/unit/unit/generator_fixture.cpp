/*
 * Defines the generator test helpers: decoding a golden manifest from the source tree, a desktop
 * host stub with no devices, and settings that write every generated file under a temporary
 * directory with a recording ownership decision. Golden reads use EXPECT rather than ASSERT, so a
 * failed read or decode marks the test failed and still returns the manifest as far as it was
 * filled.
 */
#include "generator_fixture.hpp"

#include <gtest/gtest.h>

#include "util/fs.hpp"

namespace tessaline::unit::testing {

shared::TessalineManifest golden_manifest(const std::string& name) {
  shared::TessalineManifest manifest;
  const std::string path = golden_dir() + "/" + name + ".json";
  const std::string text = tessaline::testing::read_file(path);
  EXPECT_FALSE(text.empty()) << "cannot read " << path;
  auto decoded = manifest.UnmarshalJSON(text);
  EXPECT_TRUE(decoded) << path << ": " << decoded.error().message();
  return manifest;
}

desktop::Host host_without_devices() {
  desktop::Host host;
  // Fixed uid, no environment variables, empty directory listings, failing file reads and no
  // existing paths.
  host.current_uid = [] { return 1000u; };
  host.lookup_env = [](const std::string&) { return std::optional<std::string>(); };
  host.list_dir = [](const std::string&) {
    return util::Result<std::vector<std::string>>(std::vector<std::string>{});
  };
  host.read_file = [](const std::string& path) -> util::Result<std::string> {
    return util::Failf("open {}: no such file or directory", path);
  };
  host.stat_exists = [](const std::string&) { return false; };
  return host;
}

GeneratorSettings settings_in(const tessaline::testing::TempDir& dir, FakeDecision& decision) {
  GeneratorSettings settings;
  settings.unitDir = dir / "units";
  settings.nspawnDir = dir / "nspawn";
  settings.decideOwnership = decision.decision();
  // Host directories are made under dir/host, so that the texts still name the real paths.
  const std::string host = dir / "host";
  // path is absolute, such as /var/lib/tess/data/myorg/db/data, so host + path re-roots it under
  // dir/host while the generated text keeps the real path.
  settings.makeDataDir = [host](const std::string& path) {
    return util::MakeDirs(host + path, 0700);
  };
  return settings;
}

}  // namespace tessaline::unit::testing
