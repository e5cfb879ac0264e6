// Signed container images for the end-to-end tests of the lifecycle commands: a manifest with its
// blobs, signed by a test key the node's trust policy names, and the node files (configuration,
// trust policy, key, stored manifest, CAS blobs) that put it on a node as `pull` would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shared/manifest.hpp"
#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/run_binary.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {

inline constexpr const char* k_builder_key_path = "/etc/tess/keys/builder.pub";
inline constexpr const char* k_builder_key_id = "builder-2026";

struct ContainerImage {
  shared::TessalineManifest manifest;
  // The manifest text as stored (signed unless made unsigned).
  std::string json;
  // hex digest -> content
  std::map<std::string, std::string> blobs;

  // Adds a regular file (its blob included).
  void add_file(const std::string& path, const std::string& content, uint32_t mode = 0644) {
    const std::string hex = util::Sha256Hex(content);
    blobs[hex] = content;
    shared::FileEntry entry;
    entry.Type = "file";
    entry.Hash = "sha256:" + hex;
    entry.Size = static_cast<int64_t>(content.size());
    entry.Mode = mode;
    manifest.Files.insert_or_assign(path, entry);
  }
  void add_directory(const std::string& path) {
    shared::FileEntry entry;
    entry.Type = "directory";
    entry.Mode = 0755;
    manifest.Files.insert_or_assign(path, entry);
  }
  void add_symlink(const std::string& path, const std::string& target) {
    shared::FileEntry entry;
    entry.Type = "symlink";
    entry.Target = target;
    manifest.Files.insert_or_assign(path, entry);
  }

  // Encodes the manifest and signs it with `key` (or leaves it unsigned).
  void seal(const TestKey* key) {
    manifest.Signatures.clear();
    json = manifest.marshal_json();
    if (key == nullptr) return;
    auto signature = SignManifest(json, *key, k_builder_key_id);
    if (!signature) {
      json.clear();
      return;
    }
    manifest.Signatures.push_back(*signature);
    json = manifest.marshal_json();
  }
};

// An image `id` whose payload is `command`, on a private network, never restarted.
inline ContainerImage BaseImage(const std::string& id, std::vector<std::string> command) {
  ContainerImage image;
  image.manifest.ID = id;
  image.manifest.Version = "1.0";
  image.manifest.FormatVersion = "3.0";
  image.manifest.SourceImage = "docker.io/library/" + id + ":1.0";
  image.manifest.Runtime.Entrypoint = std::move(command);
  shared::TessalineHints hints;
  hints.NspawnOptions.PrivateNetwork = true;
  hints.RestartPolicy = "never";
  image.manifest.DeploymentSpecs.Tessaline = hints;
  return image;
}

// The trust policy that trusts the builder's key.
inline std::string BuilderTrustPolicy() {
  return std::string("version: \"1.0\"\ntrust_roots:\n  local_keys:\n    - path: ") +
         k_builder_key_path + "\n      keyid: " + k_builder_key_id + "\n";
}

// The node files that hold `images` as pulled: stored manifests and CAS blobs, under the
// default paths.
inline std::vector<PrivateMounts::File> StoredImageFiles(
    const std::vector<ContainerImage>& images) {
  std::vector<PrivateMounts::File> files;
  for (const ContainerImage& image : images) {
    files.push_back({"/var/lib/tess/manifests/" + image.manifest.ID + ".json", image.json, 0644});
    for (const auto& [hex, content] : image.blobs) {
      files.push_back(
          {"/var/lib/tess/blobs/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex, content,
           0444});
    }
  }
  return files;
}

}  // namespace tessaline::testing
