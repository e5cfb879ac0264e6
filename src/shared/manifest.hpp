// The decoded manifest of one container image, with the JSON decoding and encoding that every
// reader and writer of manifest files uses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/deployment_specs.hpp"
#include "shared/desktop_config.hpp"
#include "shared/file_entry.hpp"
#include "shared/file_table.hpp"
#include "shared/provenance.hpp"
#include "shared/security_info.hpp"
#include "shared/signature.hpp"
#include "shared/storage_section.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::json {
class Handler;
}  // namespace tessaline::json

namespace tessaline::shared {

// Data-handling labels; every member is omitted from JSON when empty.
struct ComplianceLabels {
  std::string CUICategory;                          // "cui_category"
  int64_t CMMCLevel = 0;                            // "cmmc_level"
  std::string DataClassification;                   // "data_classification"
  std::vector<std::string> HandlingCaveats;         // "handling_caveats"
  std::string ExportControl;                        // "export_control"
  bool PIIHandling = false;                         // "pii_handling"
  bool HIPAACompliant = false;                      // "hipaa_compliant"
  int64_t PCIDSSLevel = 0;                          // "pci_dss_level"
  std::string FedRAMPImpact;                        // "fedramp_impact"
  std::map<std::string, std::string> CustomLabels;  // "custom_labels"

  // Whether the labels mark the image as carrying controlled data: a CUI category, data
  // classification or FedRAMP impact is named, a CMMC or PCI DSS level is above 0, or the image
  // is HIPAA compliant.
  bool carries_controlled_data() const;

  bool operator==(const ComplianceLabels&) const = default;
};

struct ManifestMetadata {
  std::optional<shared::ComplianceLabels> ComplianceLabels;  // "compliance_labels" (omit)
  std::map<std::string, std::string> Annotations;            // "annotations" (omit)
  std::map<std::string, std::string> Labels;                 // "labels" (omit)

  bool operator==(const ManifestMetadata&) const = default;
};

// How the container is started; every member is omitted from JSON when empty.
struct RuntimeConfig {
  std::vector<std::string> Entrypoint;     // "entrypoint"
  std::vector<std::string> Cmd;            // "cmd"
  std::string Workdir;                     // "workdir"
  std::map<std::string, std::string> Env;  // "env"
  std::string User;                        // "user"
  std::string Group;                       // "group"

  bool operator==(const RuntimeConfig&) const = default;
};

// Counts; carried. Every member is always written except SuggestedParallelWorkers (omitted when 0).
struct ManifestStatistics {
  int64_t TotalFiles = 0;                // "total_files"
  int64_t TotalSymlinks = 0;             // "total_symlinks"
  int64_t TotalDirectories = 0;          // "total_directories"
  int64_t UniqueBlobs = 0;               // "unique_blobs"
  int64_t TotalSize = 0;                 // "total_size"
  int64_t EstimatedVoriVevTimeMs = 0;    // "estimated_vorivev_time_ms"
  int64_t SuggestedParallelWorkers = 0;  // "suggested_parallel_workers"

  bool operator==(const ManifestStatistics&) const = default;
};

struct TessalineManifest {
  std::string Schema;                         // "$schema" (omit)
  std::string ID;                             // "id"
  std::string Version;                        // "version"
  std::string FormatVersion;                  // "format_version"
  util::Timestamp Created;                    // "created": zero when missing or unreadable
  std::string SourceImage;                    // "source_image"
  ManifestMetadata Metadata;                  // "metadata"
  RuntimeConfig Runtime;                      // "runtime"
  FileTable Files;                            // "files", keyed by path (byte order)
  ManifestStatistics Statistics;              // "statistics"
  ProvenanceInfo Provenance;                  // "provenance"
  SecurityInfo Security;                      // "security"
  shared::DeploymentSpecs DeploymentSpecs;    // "deployment_specs"
  std::optional<StorageSection> Storage;      // "storage" (omit)
  std::optional<DesktopConfig> Desktop;       // "desktop" (omit)
  std::vector<ManifestSignature> Signatures;  // "signatures" (omit)

  // The exact bytes the manifest was decoded from (set by the manifest reader, not by
  // UnmarshalJSON); never written.
  std::string RawJSON;

  // Decodes one JSON object into this record, replacing everything but RawJSON. "files" may be a
  // map from path to entry or a list of entries with a "path" member and an octal "mode" text;
  // an unreadable "created" leaves the zero instant; "blobs" is accepted and dropped. Fails with
  // "manifest wire decode: <cause>", "manifest files (array form) decode: <cause>" or
  // "manifest files (map form) decode: <cause>"; the record is unchanged on failure.
  util::Result<void> UnmarshalJSON(std::string_view data);
  // The same, handing every event of the reading to `also` first (until it stops taking them); the
  // file list is put in the order `also` found for it, once checked.
  util::Result<void> UnmarshalJSON(std::string_view data, json::Handler& also);

  // The compact JSON form: members in their fixed order, empty optional members left out, files
  // sorted by path, times in RFC 3339 with trimmed fractional seconds, "<", ">" and "&" escaped.
  std::string marshal_json() const;

  bool operator==(const TessalineManifest&) const = default;
};

// The octal reading of a mode text such as "0755" or "755" (both 493). Leading blanks are skipped
// and the scan stops at the first character that is not an octal digit; an empty text, a text
// without a leading octal number (such as "rwxr-xr-x") or a number beyond 32 bits gives 0.
uint32_t parseOctalMode(std::string_view text);

}  // namespace tessaline::shared
