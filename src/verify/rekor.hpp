// Transparency-log evidence for a signature: the log's signed entry timestamp (SET) over the
// entry, the optional RFC 6962 inclusion proof, the entry body's reference to the manifest
// digest, and the lookup of an entry by index from the log's HTTP API.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/signature.hpp"
#include "util/error.hpp"
#include "verify/public_key.hpp"

namespace tessaline::verify {

struct rekorResult {
  int64_t LogIndex = 0;
};

// The bytes the log signed: {"body":...,"integratedTime":...,"logID":...,"logIndex":...} with
// no white space and "<", ">", "&" escaped.
std::string canonicalizeRekorEntry(const shared::RekorBundle& bundle);

// Checks the bundle's inclusion proof (which must be present) against its own root hash.
util::Result<void> verifyRekorInclusion(const shared::RekorBundle& bundle);

// The base64 entry body must mention the lower-case hex form of `digest`.
util::Result<void> verifyRekorBodyBinding(std::string_view body, std::string_view digest);

// SET, inclusion proof (when present) and body binding, in that order; `bundle` may be null.
util::Result<rekorResult> verifyRekorBundle(const shared::RekorBundle* bundle,
                                            const PublicKey& log_key, std::string_view digest);

inline constexpr std::chrono::seconds k_rekor_query_timeout{15};

// GET <base_url>/api/v1/log/entries?logIndex=<index> within `timeout`, and the entry it returns
// as a bundle. Errors: "query rekor: %w", "rekor returned status %d",
// "decode rekor response: %w", "rekor returned no entries for log index %d".
util::Result<shared::RekorBundle> FetchRekorEntry(const std::string& base_url, int64_t log_index,
                                                  std::chrono::milliseconds timeout);

// Decodes a log query response body into a bundle (exposed for testing and fuzzing).
util::Result<shared::RekorBundle> DecodeRekorResponse(std::string_view body, int64_t log_index);

}  // namespace tessaline::verify
