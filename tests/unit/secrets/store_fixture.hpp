// A secret store in a temporary directory, with helpers to look at what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "secrets/cas_secret_store.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::secrets {

// RFC 7748, section 6.1: Alice's X25519 private key and its public key.
inline constexpr const char* k_alice_private =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline constexpr const char* k_alice_public =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

using tessaline::testing::PermissionsOf;
using tessaline::testing::ScopedUmask;

// Every regular file below `dir`, sorted.
inline std::vector<std::string> files_below(const std::string& dir) {
  // A directory that is missing or unreadable gives an empty list, because the iterator's error is
  // ignored. The list is sorted so tests can compare it with a vector.
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Each test gets its own temporary directory, with "cas" and "meta" below it. No store exists
// until open is called.
class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string cas = dir / "cas";
  std::string metadata = dir / "meta";

  // An empty key path lets the store make a new key pair. A failure is recorded and nullptr is
  // returned, so callers follow this with ASSERT_TRUE.
  std::unique_ptr<CASSecretStore> open(const std::string& key_path = "") {
    auto store = NewCASSecretStore(cas, metadata, key_path);
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return store ? std::move(*store) : nullptr;
  }

  // Cutting the 7-character "sha256:" prefix leaves the 64 hex digits. The envelope sits in a
  // fan-out directory named by the first two digits, for example sha256:7f96… goes to
  // cas/secrets/7f/7f96….
  std::string envelope_path(const std::string& id) const {
    const std::string digits = id.substr(7);
    return cas + "/secrets/" + digits.substr(0, 2) + "/" + digits;
  }
  // The metadata file is named by the bare digits plus ".json", directly in the metadata
  // directory.
  std::string metadata_path(const std::string& id) const {
    return metadata + "/" + id.substr(7) + ".json";
  }
};

}  // namespace tessaline::secrets
