// Signatures over a manifest and the transparency-log and time-stamp evidence that comes with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace tessaline::shared {

struct TSATimestamp {
  std::string Authority;  // "authority"
  std::string URL;        // "url" (omitted when empty)
  std::string Token;      // "token": the RFC 3161 response
  util::Timestamp Time;   // "time"

  bool operator==(const TSATimestamp&) const = default;
};

struct RekorInclusionProof {
  int64_t LogIndex = 0;             // "log_index"
  std::string RootHash;             // "root_hash"
  int64_t TreeSize = 0;             // "tree_size"
  std::vector<std::string> Hashes;  // "hashes"

  bool operator==(const RekorInclusionProof&) const = default;
};

struct RekorBundle {
  std::string Body;                              // "body"
  std::string SET;                               // "set"
  int64_t IntegratedTime = 0;                    // "integrated_time"
  std::string LogID;                             // "log_id"
  int64_t LogIndex = 0;                          // "log_index"
  std::optional<RekorInclusionProof> Inclusion;  // "inclusion" (omitted when absent)

  bool operator==(const RekorBundle&) const = default;
};

struct ManifestSignature {
  std::string KeyID;                                 // "keyid"
  std::string Algorithm;                             // "algorithm"
  std::string Sig;                                   // "sig"
  std::string Certificate;                           // "cert" (omitted when empty)
  util::Timestamp Timestamp;                         // "timestamp"
  std::optional<shared::TSATimestamp> TSATimestamp;  // "tsa_timestamp" (omitted when absent)
  std::string Issuer;                                // "issuer" (omitted when empty)
  std::string Subject;                               // "subject" (omitted when empty)
  int64_t RekorLogIndex = 0;                         // "rekor_log_index" (omitted when 0)
  std::optional<shared::RekorBundle> RekorBundle;    // "rekor_bundle" (omitted when absent)

  bool operator==(const ManifestSignature&) const = default;
};

}  // namespace tessaline::shared
