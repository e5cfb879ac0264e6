// The content-addressable store (CAS) of blobs and the fetcher that fills it. A blob with hex
// digest h lives at <casDir>/h[0..2]/h[2..4]/h with mode 0444; while it downloads, its bytes go to
// a file of the download attempt's own beside it (the final name, a random part and ".tmp",
// created exclusively with mode 0600), and the rename into place is the commit point, so a file
// under a blob's final name is always complete and verified, even while other processes fetch the
// same blob. The subtree <casDir>/secrets belongs to the
// secret store and holds no blobs.
//
// A digest is "sha256:" plus hex, or the bare hex; everything after the optional prefix must be
// hexadecimal before it is turned into a path, so no digest can name a file outside the CAS.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "util/error.hpp"

namespace tessaline::fetch {

struct Stats {
  int64_t TotalBlobs = 0;
  int64_t TotalSize = 0;
  std::map<std::string, int> BlobCount;
};

// The name of the secret store's subtree under the CAS root.
inline constexpr std::string_view k_secrets_subdir = "secrets";
// Suffix of a blob's partial content during a download: "<final name>.XXXXXX.tmp". No digest
// ends so, so `cas cleanup` takes leftovers of interrupted downloads for orphans.
inline constexpr std::string_view k_temp_suffix = ".tmp";

class BlobFetcher {
 public:
  // Base URL of the blob server; blobs are fetched from cdnURL + "/sha256/" + hex.
  std::string cdnURL;
  // The CAS root.
  std::string casDir;
  int maxRetries = 3;
  // The pause before the second attempt; it doubles before each further attempt.
  std::chrono::nanoseconds retryBackoff = std::chrono::seconds(2);
  // Carried; the limit enforced per request is the HTTP client's own.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  http::HttpClient httpClient;
  // Bearer token for private downloads; empty for public ones.
  std::string authToken;
  // How the retry loop waits; tests replace it to record the pauses without sleeping.
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The CAS path of a digest: "invalid hash: too short" when fewer than 4 characters follow the
  // prefix, "invalid hash: <quoted> is not hexadecimal" when they are not all hex digits.
  util::Result<std::string> GetPath(std::string_view hash) const;
  // Whether the blob file exists (false, without error, when it is missing).
  util::Result<bool> Exists(std::string_view hash) const;
  // The same examination giving the blob file's permission bits (mode & 0777), or none when it
  // is missing: for a caller that needs both, at the cost of one look-up.
  util::Result<std::optional<mode_t>> blob_mode(std::string_view hash) const;
  // Re-hashes the stored blob: "hash mismatch: expected sha256:<given>, got sha256:<computed>".
  util::Result<void> Verify(std::string_view hash) const;
  // Deletes the stored blob; a missing blob is not an error.
  util::Result<void> Remove(std::string_view hash) const;
  // Makes sure the blob is present and correct: an intact stored blob costs one re-hash and no
  // traffic; a corrupted one is removed and downloaded again, with retries.
  util::Result<void> FetchBlob(std::string_view hash, int64_t size);

  // Count and total size of every file under the CAS root (partial downloads and secrets
  // included).
  util::Result<Stats> GetStats() const;
  // Every file under the CAS root, outside the secrets subtree, whose name no manifest stored in
  // `manifestStore` (or one namespace level below it) refers to; removed unless `dryRun`. Paths
  // are returned in lexical walk order. A missing store directory removes nothing.
  util::Result<std::vector<std::string>> Cleanup(const std::string& manifestStore, bool dryRun);

 private:
  util::Result<void> fetchBlobWithRetry(std::string_view hash, int64_t size);
  util::Result<void> downloadBlob(std::string_view hash, int64_t size);

  // The process's umask, read at the first download: modes are corrected only when it took bits.
  std::optional<mode_t> m_umask;
  bool m_umask_known = false;
};

// A fetcher with the standard settings: 3 retries, 2-second back-off, 30-second limits.
BlobFetcher NewBlobFetcher(std::string cdnURL, std::string casDir, std::string authToken = {});

}  // namespace tessaline::fetch
