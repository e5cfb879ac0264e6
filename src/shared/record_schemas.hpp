// The field tables of the manifest records (keys, member order and omission rules), and the
// element of the list form of "files", which exists only while decoding.
#pragma once

#include <cstdint>
#include <string>

#include "shared/manifest.hpp"
#include "shared/record_codec.hpp"

namespace tessaline::shared {

// One element of "files" when it is written as a list: the members of an entry, with the path as
// a member, "mode" as octal text, and a hard link's source possibly under "link_target".
struct FileArrayEntry {
  std::string Path;       // "path"
  std::string ModeStr;    // "mode"
  std::string Ownership;  // "ownership", read and not kept
  std::string Target2;    // "link_target", the target when "target" is empty
  FileEntry Entry;        // every other member, as in the map form ("mode" is ModeStr's)
};

}  // namespace tessaline::shared

namespace tessaline::shared::codec {

template <>
struct RecordTraits<TSATimestamp> {
  static const Schema<TSATimestamp>& schema();
};
template <>
struct RecordTraits<RekorInclusionProof> {
  static const Schema<RekorInclusionProof>& schema();
};
template <>
struct RecordTraits<RekorBundle> {
  static const Schema<RekorBundle>& schema();
};
template <>
struct RecordTraits<ManifestSignature> {
  static const Schema<ManifestSignature>& schema();
};
template <>
struct RecordTraits<SourceProvenance> {
  static const Schema<SourceProvenance>& schema();
};
template <>
struct RecordTraits<ConversionProvenance> {
  static const Schema<ConversionProvenance>& schema();
};
template <>
struct RecordTraits<BaseImageRef> {
  static const Schema<BaseImageRef>& schema();
};
template <>
struct RecordTraits<ArtifactReference> {
  static const Schema<ArtifactReference>& schema();
};
template <>
struct RecordTraits<ProvenanceInfo> {
  static const Schema<ProvenanceInfo>& schema();
};
template <>
struct RecordTraits<SecurityInfo> {
  static const Schema<SecurityInfo>& schema();
};
template <>
struct RecordTraits<PortSpec> {
  static const Schema<PortSpec>& schema();
};
template <>
struct RecordTraits<ResourceList> {
  static const Schema<ResourceList>& schema();
};
template <>
struct RecordTraits<Resources> {
  static const Schema<Resources>& schema();
};
template <>
struct RecordTraits<KubernetesHints> {
  static const Schema<KubernetesHints>& schema();
};
template <>
struct RecordTraits<NspawnHints> {
  static const Schema<NspawnHints>& schema();
};
template <>
struct RecordTraits<ResourceHints> {
  static const Schema<ResourceHints>& schema();
};
template <>
struct RecordTraits<WritablePath> {
  static const Schema<WritablePath>& schema();
};
template <>
struct RecordTraits<StorageHints> {
  static const Schema<StorageHints>& schema();
};
template <>
struct RecordTraits<NetworkHints> {
  static const Schema<NetworkHints>& schema();
};
template <>
struct RecordTraits<HealthCheck> {
  static const Schema<HealthCheck>& schema();
};
template <>
struct RecordTraits<TessalineHints> {
  static const Schema<TessalineHints>& schema();
};
template <>
struct RecordTraits<DeploymentSpecs> {
  static const Schema<DeploymentSpecs>& schema();
};
template <>
struct RecordTraits<SFPSection> {
  static const Schema<SFPSection>& schema();
};
template <>
struct RecordTraits<SFPConfig> {
  static const Schema<SFPConfig>& schema();
};
template <>
struct RecordTraits<SFPStatistics> {
  static const Schema<SFPStatistics>& schema();
};
template <>
struct RecordTraits<StorageSection> {
  static const Schema<StorageSection>& schema();
};
template <>
struct RecordTraits<DisplayConfig> {
  static const Schema<DisplayConfig>& schema();
};
template <>
struct RecordTraits<AudioConfig> {
  static const Schema<AudioConfig>& schema();
};
template <>
struct RecordTraits<GPUConfig> {
  static const Schema<GPUConfig>& schema();
};
template <>
struct RecordTraits<InputConfig> {
  static const Schema<InputConfig>& schema();
};
template <>
struct RecordTraits<DesktopIntegration> {
  static const Schema<DesktopIntegration>& schema();
};
template <>
struct RecordTraits<PersistenceConfig> {
  static const Schema<PersistenceConfig>& schema();
};
template <>
struct RecordTraits<DesktopConfig> {
  static const Schema<DesktopConfig>& schema();
};
template <>
struct RecordTraits<FileEntry> {
  static const Schema<FileEntry>& schema();
};
template <>
struct RecordTraits<ComplianceLabels> {
  static const Schema<ComplianceLabels>& schema();
};
template <>
struct RecordTraits<ManifestMetadata> {
  static const Schema<ManifestMetadata>& schema();
};
template <>
struct RecordTraits<RuntimeConfig> {
  static const Schema<RuntimeConfig>& schema();
};
template <>
struct RecordTraits<ManifestStatistics> {
  static const Schema<ManifestStatistics>& schema();
};
template <>
struct RecordTraits<TessalineManifest> {
  static const Schema<TessalineManifest>& schema();
};
template <>
struct RecordTraits<FileArrayEntry> {
  static const Schema<FileArrayEntry>& schema();
};

// "created": any value; an RFC 3339 string is read, anything else leaves the zero instant.
struct CreatedCodec {
  static bool read(Decoder& d, util::Timestamp& t, const Value& v);
  static bool is_empty(const util::Timestamp& t) { return Codec<util::Timestamp>::is_empty(t); }
  static void write(std::string& out, const util::Timestamp& t) {
    Codec<util::Timestamp>::write(out, t);
  }
};

// "files": a map or a list of entries; anything else is an empty map. Errors inside "files" are
// kept apart under these tags so that they are reported only when the rest of the manifest reads
// correctly, and only for the last "files" member.
inline constexpr int k_files_array_error = 1;
inline constexpr int k_files_map_error = 2;
struct FilesCodec {
  static bool read(Decoder& d, FileTable& t, const Value& v);
  static bool is_empty(const FileTable& t) { return t.empty(); }
  static void write(std::string& out, const FileTable& t);
};

}  // namespace tessaline::shared::codec
