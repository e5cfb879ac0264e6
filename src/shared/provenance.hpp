// Where an image came from and how it was converted; carried, not interpreted by the node.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/json_value.hpp"
#include "util/time.hpp"

namespace tessaline::shared {

struct SourceProvenance {
  std::string Registry;      // "registry"
  std::string Repository;    // "repository"
  std::string Tag;           // "tag" (omitted when empty)
  std::string Digest;        // "digest"
  util::Timestamp PulledAt;  // "pulled_at"
  std::string RegistryType;  // "registry_type" (omitted when empty)

  bool operator==(const SourceProvenance&) const = default;
};

struct ConversionProvenance {
  std::string Tool;             // "tool"
  std::string Version;          // "version"
  std::string Mode;             // "mode"
  util::Timestamp ConvertedAt;  // "converted_at"
  std::string Host;             // "host" (omitted when empty)
  std::string GitCommit;        // "git_commit" (omitted when empty)

  bool operator==(const ConversionProvenance&) const = default;
};

struct BaseImageRef {
  std::string Registry;    // "registry"
  std::string Repository;  // "repository"
  std::string Digest;      // "digest"

  bool operator==(const BaseImageRef&) const = default;
};

struct ArtifactReference {
  std::string Ref;                            // "ref"
  std::string Digest;                         // "digest" (omitted when empty)
  std::map<std::string, JSONValue> Metadata;  // "metadata" (omitted when empty)

  bool operator==(const ArtifactReference&) const = default;
};

// Every member is omitted when empty.
struct ProvenanceInfo {
  std::optional<SourceProvenance> Source;          // "source"
  std::optional<ConversionProvenance> Conversion;  // "conversion"
  std::vector<BaseImageRef> BaseImages;            // "base_images"
  std::optional<ArtifactReference> SBOM;           // "sbom"
  std::optional<ArtifactReference> DEX;            // "dex"
  std::optional<ArtifactReference> CVEReport;      // "cve_report"

  bool operator==(const ProvenanceInfo&) const = default;
};

}  // namespace tessaline::shared
