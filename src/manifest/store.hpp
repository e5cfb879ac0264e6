// The node's directory of pulled manifests: one JSON file per manifest, named by the manifest ID
// followed by ".json". An ID with a namespace ("myorg/myapp-v1.2.3") names a file in the
// namespace's subdirectory.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::manifest {

// Mode of stored manifest files and of the directories made for them.
inline constexpr unsigned k_store_file_mode = 0644;
inline constexpr unsigned k_store_dir_mode = 0755;

class Store {
 public:
  // `manifestStore` is the store directory; the manifest server URL and the download cache
  // directory are kept for callers and not used here.
  Store(std::string manifestURL, std::string manifestStore, std::string cacheDir);

  const std::string& manifestURL() const { return m_manifest_url; }
  const std::string& manifestStore() const { return m_manifest_store; }
  const std::string& cacheDir() const { return m_cache_dir; }

  // Copies the file at `manifestPath` into the store under `manifestID`, creating the store
  // directory and the namespace subdirectory as needed. The copy is written beside its final
  // name and renamed, so the stored file is always either the old or the complete new one.
  // Errors: "failed to create manifest store: ...", "failed to open manifest: ...",
  // "failed to copy manifest: ...", "failed to create store file: ...".
  util::Result<void> store_manifest(const std::string& manifestID,
                                    const std::string& manifestPath) const;

  // The path of a stored manifest, after checking that it exists.
  // Errors: "manifest not found: <ID>", "failed to stat manifest: ...".
  util::Result<std::string> Get(const std::string& manifestID) const;

  // The IDs of the stored manifests, sorted: files directly in the store directory, and those one
  // level down as "namespace/name". A missing store directory gives an empty list.
  // Error: "failed to read manifest store: ...".
  util::Result<std::vector<std::string>> List() const;

  // The store path of `manifestID` (the store directory joined with the ID and ".json", cleaned).
  std::string path_of(const std::string& manifestID) const;

 private:
  std::string m_manifest_url;
  std::string m_manifest_store;
  std::string m_cache_dir;
};

Store NewStore(std::string manifestURL, std::string manifestStore, std::string cacheDir);

// An ID names a file inside the store only: it must be non-empty, without NUL bytes and without
// ".." pieces. Error: "invalid manifest ID <quoted>: <reason>".
util::Result<void> CheckManifestID(const std::string& manifestID);

}  // namespace tessaline::manifest
