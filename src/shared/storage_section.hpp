// How small files of an image are packed into one blob; carried, not interpreted by the node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::shared {

struct SFPSection {
  std::string Hash;                         // "hash"
  int64_t Size = 0;                         // "size"
  std::string CDNURL;                       // "cdn_url"
  bool Encrypted = false;                   // "encrypted" (omitted when false)
  std::string EncryptedKey;                 // "encrypted_key" (omitted when empty)
  std::vector<std::string> ContainedFiles;  // "contained_files" (omitted when empty)

  bool operator==(const SFPSection&) const = default;
};

struct SFPConfig {
  int64_t SizeThreshold = 0;     // "size_threshold"
  std::string Compression;       // "compression"
  int64_t CompressionLevel = 0;  // "compression_level" (omitted when 0)
  bool EnableDedup = false;      // "enable_dedup"
  bool FragmentPacking = false;  // "fragment_packing"

  bool operator==(const SFPConfig&) const = default;
};

struct SFPStatistics {
  int64_t TotalFiles = 0;                 // "total_files"
  int64_t FilesPackedSFP = 0;             // "files_packed_sfp"
  int64_t FilesAsBlobs = 0;               // "files_as_blobs"
  int64_t EffectiveFileCount = 0;         // "effective_file_count"
  int64_t BytesPackedSFP = 0;             // "bytes_packed_sfp" (omitted when 0)
  int64_t SFPBlobSize = 0;                // "sfp_blob_size"
  double FileReductionPercent = 0;        // "file_reduction_percent"
  std::string EstimatedSyscallReduction;  // "estimated_syscall_reduction" (omitted when empty)
  int64_t DedupSavings = 0;               // "dedup_savings" (omitted when 0)

  bool operator==(const SFPStatistics&) const = default;
};

// Every member omitted when empty.
struct StorageSection {
  std::string Format;                       // "format"
  std::optional<SFPSection> SFP;            // "sfp"
  std::optional<SFPConfig> Packing;         // "packing"
  std::optional<SFPStatistics> Statistics;  // "statistics"

  bool operator==(const StorageSection&) const = default;
};

}  // namespace tessaline::shared
