// Transparency-log entries made for tests the way a Rekor log makes them: a hashedrekord body
// naming the artifact digest, the log's signed entry timestamp (SET) over the entry, and an
// RFC 6962 inclusion proof in a tree of filler leaves. Built independently of the verifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/signature.hpp"
#include "support/pki.hpp"

namespace tessaline::testing {

// A hashedrekord entry body (JSON text) for the artifact whose SHA-256 or SHA-384 hex digest is
// `digest_hex`.
std::string RekorEntryBody(std::string_view digest_hex);

// {"body":...,"integratedTime":...,"logID":...,"logIndex":...}: what the log signs.
std::string RekorSETPayload(std::string_view body_base64, int64_t integrated_time,
                            std::string_view log_id, int64_t log_index);

// RFC 6962 tree head and audit path over `leaves` (raw leaf data).
std::string MerkleRoot(const std::vector<std::string>& leaves);
std::vector<std::string> MerkleAuditPath(const std::vector<std::string>& leaves, size_t index);

struct RekorLogEntry {
  std::string body_base64;
  int64_t integrated_time = 0;
  std::string log_id;  // hex SHA-256 of the log key's DER public key
  int64_t log_index = 0;
  std::string set_base64;
  struct Proof {
    int64_t log_index = 0;
    int64_t tree_size = 0;
    std::string root_hash_hex;
    std::vector<std::string> hashes_hex;
  };
  std::optional<Proof> inclusion;

  // The log's answer to GET /api/v1/log/entries?logIndex=<log_index>: one entry keyed by a
  // made-up UUID.
  std::string ResponseJSON() const;

  // The entry as a signature record's "rekor_bundle".
  shared::RekorBundle ToBundle() const {
    shared::RekorBundle bundle;
    bundle.Body = body_base64;
    bundle.SET = set_base64;
    bundle.IntegratedTime = integrated_time;
    bundle.LogID = log_id;
    bundle.LogIndex = log_index;
    if (inclusion) {
      bundle.Inclusion = shared::RekorInclusionProof{inclusion->log_index, inclusion->root_hash_hex,
                                                     inclusion->tree_size, inclusion->hashes_hex};
    }
    return bundle;
  }
};

// An entry for `body` (JSON text) at `log_index`, signed by `log_key`. With `tree_size` > 0 it
// carries an inclusion proof for leaf `proof_index` (default: log_index) of a tree of that many
// leaves, the others being filler.
RekorLogEntry MakeRekorEntry(const TestKey& log_key, const std::string& body, int64_t log_index,
                             int64_t tree_size = 0, std::optional<int64_t> proof_index = {});

}  // namespace tessaline::testing
