// Shared pieces of the generator tests: manifests from the golden directory, a generator writing
// into a temporary directory, and an ID-mapped mount decision that records its calls.
#pragma once

#include <string>
#include <vector>

#include "desktop/host.hpp"
#include "shared/manifest.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"

namespace tessaline::unit::testing {

inline std::string golden_dir() {
  return std::string(TESSALINE_SOURCE_DIR) + "/tests/unit/unit/golden";
}

// The manifest tests/unit/unit/golden/<name>.json, decoded (fails the test when it cannot be).
shared::TessalineManifest golden_manifest(const std::string& name);

struct FakeDecision {
  std::string answer = "map";
  std::vector<std::string> calls;

  OwnershipDecision decision() {
    return [this](const std::string& rootfs) -> util::Result<std::string> {
      calls.push_back(rootfs);
      return answer;
    };
  }
};

// A host where nothing exists and every directory is empty (no webcams under /dev).
desktop::Host host_without_devices();

// Settings that write below `dir` (units in dir/units, settings files in dir/nspawn, host data
// directories re-rooted under dir/host).
GeneratorSettings settings_in(const tessaline::testing::TempDir& dir, FakeDecision& decision);

}  // namespace tessaline::unit::testing
