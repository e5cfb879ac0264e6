// The field tables of the manifest records (keys, member order and omission rules), and the
// element of the list form of "files", which exists only while decoding.
#pragma once

#include <cstdint>
#include <string>

#include "shared/json_codec.hpp"
#include "shared/manifest.hpp"

namespace tessaline::shared {

// One element of "files" when it is written as a list: the path is a member, "mode" is octal
// text and a hard link may name its source under "link_target".
struct FileArrayEntry {
  std::string Path;
  std::string Type;
  std::string Hash;
  int64_t Size = 0;
  std::string Target;
  std::string ModeStr;
  std::string Ownership;
  std::string Target2;
  std::string Visibility;
  std::string OrgID;
  std::string Region;
  std::string CDNURL;
  bool Encrypted = false;
  std::string EncryptionScheme;
  int64_t KeyVersion = 0;
  std::string DeviceType;
  int64_t DeviceMajor = 0;
  int64_t DeviceMinor = 0;
};

}  // namespace tessaline::shared

namespace tessaline::shared::codec {

template <>
struct RecordTraits<TSATimestamp> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<RekorInclusionProof> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<RekorBundle> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ManifestSignature> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<SourceProvenance> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ConversionProvenance> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<BaseImageRef> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ArtifactReference> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ProvenanceInfo> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<SecurityInfo> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<PortSpec> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ResourceList> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<Resources> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<KubernetesHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<NspawnHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ResourceHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<WritablePath> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<StorageHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<NetworkHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<HealthCheck> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<TessalineHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<DeploymentSpecs> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<SFPSection> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<SFPConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<SFPStatistics> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<StorageSection> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<DisplayConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<AudioConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<GPUConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<InputConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<DesktopIntegration> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<PersistenceConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<DesktopConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<FileEntry> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ComplianceLabels> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ManifestMetadata> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<RuntimeConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<ManifestStatistics> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<TessalineManifest> {
  static const RecordSchema& schema();
};
template <>
struct RecordTraits<FileArrayEntry> {
  static const RecordSchema& schema();
};

// The operations of "created" (any value; an RFC 3339 string is read, anything else leaves the
// zero instant) and "files" (a map or a list of entries; anything else is an empty map). Errors
// inside "files" are kept apart under these tags so that they are reported only when the rest
// of the manifest reads correctly.
inline constexpr int k_files_array_error = 1;
inline constexpr int k_files_map_error = 2;
const ValueOps& created_ops();
const ValueOps& files_ops();

}  // namespace tessaline::shared::codec
