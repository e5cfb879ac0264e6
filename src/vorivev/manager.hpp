// The VoriVev builder: the root filesystem of one container, made from a manifest out of hard
// links into the CAS and, where the manifest asks for other permission bits than a blob has,
// private copies checked against the manifest's digest.
//
// The VoriVev of a manifest is <vorivevDir>/<manifest ID>. Every entry is created relative to the
// VoriVev's root with lookups the kernel confines to that root, so no link already in the tree
// (a hostile manifest's own symlinks included) can lead a step outside it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "fetch/blob_fetcher.hpp"
#include "shared/file_entry.hpp"
#include "shared/file_table.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "vorivev/contained_root.hpp"

namespace tessaline::vorivev {

class Manager {
 public:
  // `blobFetcher` must outlive the manager; only its GetPath and blob_mode (Exists with the blob's
  // permission bits) are used.
  Manager(std::string vorivevDir, const fetch::BlobFetcher& blobFetcher);

  // Builds the VoriVev of `manifestID`: directories, then files with content, then hard links
  // within the image (each after the hard link it names, if it names one), then symlinks, then
  // devices. A hard link that cannot be made (its target is a directory, or missing) becomes a
  // symbolic link whose text is the target's absolute path in the image. It fails with "vorivev
  // already exists: <ID>" when anything is at its path, and on any failure removes everything it
  // built. `root_made`, when given, is told the root's path as soon as the root directory exists
  // (before any entry is made in it), so that work on the root's file system can start alongside.
  using RootMade = std::function<void(const std::string& root)>;
  util::Result<void> Create(std::string_view manifestID, const shared::TessalineManifest& manifest,
                            const RootMade& root_made = {});
  // The same from the file list alone.
  util::Result<void> Create(std::string_view manifestID,
                            const std::map<std::string, shared::FileEntry>& files,
                            const RootMade& root_made = {});

  // Removes the VoriVev of `manifestID` without following any link in it; the blobs stay.
  // "vorivev not found: <ID>" when there is none, or the ID names no place inside vorivevDir.
  util::Result<void> Destroy(std::string_view manifestID);

  const std::string& vorivevDir() const { return m_vorivevDir; }
  // Where the VoriVev of `manifestID` lives: vorivevDir joined with the ID, cleaned.
  std::string vorivev_path(std::string_view manifestID) const;

 private:
  util::Result<void> createDirectoryV2(ContainedRoot& root, const std::string& path,
                                       const shared::FileEntry& entry);
  util::Result<void> createFileV2(ContainedRoot& root, const std::string& path,
                                  const shared::FileEntry& entry);
  util::Result<void> createSymlinkV2(ContainedRoot& root, const std::string& path,
                                     const shared::FileEntry& entry);
  util::Result<void> createDeviceV2(ContainedRoot& root, const std::string& path,
                                    const shared::FileEntry& entry);

  util::Result<void> create_from(std::string_view manifestID, const shared::FileTable& files,
                                 const RootMade& root_made);
  util::Result<ContainedRoot> make_root(std::string_view manifestID, const std::string& relative);

  std::string m_vorivevDir;
  const fetch::BlobFetcher* m_blobFetcher;
};

}  // namespace tessaline::vorivev
