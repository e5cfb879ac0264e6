// The pull of one image: its manifest from the manifest server, checked and stored, then every blob
// it names into the CAS. Each step keeps what the previous ones produced, so a pull that fails
// part-way loses nothing already verified and a second run fetches only what is still missing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "cli/process_state.hpp"
#include "config/environment.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

// Addresses that configurations of earlier releases carried as their defaults; they now mean the
// built-in servers.
inline constexpr const char* k_legacy_manifest_url =
    "https://artifacts.tessaline.example/manifests";
inline constexpr const char* k_legacy_cdn_url = "https://artifacts.tessaline.example/blobs";

// The provider a FIPS image is expected to carry when its manifest names none.
inline constexpr const char* k_default_fips_provider = "/usr/lib/ossl-modules/fips.so";

struct PullOptions {
  bool is_private = false;
  std::string token;
  bool insecure = false;
  bool quiet = false;
};

struct PullIO {
  std::ostream& out;
  std::ostream& err;
  // Progress updates one line in place on a terminal, and prints plain lines otherwise.
  bool out_is_terminal = false;
  // Where TESSALINE_AUTH_TOKEN is read from.
  config::EnvLookup environment;
};

// The configured server base, or the built-in one when it is empty or a legacy value.
std::string ResolveManifestBase(const config::Config& config);
std::string ResolveBlobBase(const config::Config& config);

// <cache dir>/<manifest ID with "/" as "_">.json
std::string ManifestCachePath(const std::string& cache_dir, const std::string& manifest_id);

// Every blob the image needs, by hash, with its size: regular-file entries with a hash. Hard
// links, directories, symlinks and devices need none; equal hashes are one blob.
std::map<std::string, int64_t> ManifestBlobs(const shared::TessalineManifest& manifest);

// What a FIPS image says about its crypto module. Prints nothing unless the manifest asks for
// FIPS mode and `quiet` is off; never fails.
void reportPullFIPS(const shared::TessalineManifest& manifest, bool quiet, std::ostream& out);

util::Result<void> runPullImage(const std::string& reference, const PullOptions& options,
                                const ProcessState& state, const PullIO& io);

}  // namespace tessaline::cli
