// One path of an image's root filesystem, as listed under the manifest's "files" member.
#pragma once

#include <cstdint>
#include <string>

namespace tessaline::shared {

// The value of one member of "files"; the member's key is the path inside the root filesystem,
// with or without a leading "/".
struct FileEntry {
  std::string Type;         // "type": "file", "directory", "symlink" or "device"
  std::string Hash;         // "hash": "sha256:<64 hex>" or the bare 64 digits; files only
  int64_t Size = 0;         // "size": content length in bytes
  std::string Target;       // "target": link text of a symlink, or the hard-link source of a file
  uint32_t Mode = 0;        // "mode": permission bits as a number; 0 means not given
  std::string DeviceType;   // "device_type"
  int64_t DeviceMajor = 0;  // "major"
  int64_t DeviceMinor = 0;  // "minor"
  std::string Visibility;   // "visibility"
  std::string OrgID;        // "org_id"
  std::string Region;       // "region"
  std::string CDNURL;       // "cdn_url" (always written)
  bool Encrypted = false;   // "encrypted"
  std::string EncryptionScheme;  // "encryption_scheme"
  int64_t KeyVersion = 0;        // "key_version"

  bool operator==(const FileEntry&) const = default;
};

}  // namespace tessaline::shared
