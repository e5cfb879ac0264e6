/*
 * Maps a blob digest to its file in the content-addressable store, and checks, re-hashes and
 * removes that file. FetchBlob ties these together: it keeps an intact stored blob and hands a
 * missing or corrupted one to the retrying download. Every operation starts from GetPath, so a
 * digest that BlobHex rejects fails before any file is touched. The path is rebuilt on each call
 * rather than cached. NewBlobFetcher fills the public settings and installs a real sleep for the
 * retry loop.
 */
#include "fetch/blob_fetcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "fetch/blob_digest.hpp"
#include "util/read_some.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::fetch {

using util::Fail;
using util::Result;
using util::SysError;
using util::Wrap;

namespace {

// Verify reads and hashes the blob in blocks of this size, using a buffer on its own stack.
constexpr size_t k_hash_chunk = 64 * 1024;

// The CAS root as a directory prefix, cleaned of "." pieces, doubled and trailing slashes.
std::string clean_root(const std::string& root) {
  if (root.empty()) return {};
  // lexically_normal drops "." pieces and doubled slashes but can leave a trailing slash, which
  // the loop then trims: "/cas/./x/" becomes "/cas/x/" and then "/cas/x", while "/" stays "/".
  std::string cleaned = std::filesystem::path(root).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

}  // namespace

Result<std::string> BlobFetcher::GetPath(std::string_view hash) const {
  TRY_ASSIGN(std::string_view hex, BlobHex(hash));
  std::string path = clean_root(casDir);
  if (!path.empty() && path.back() != '/') path += '/';
  // Two levels of fan-out come from the hex: for hex "abcdef…" the path is root/ab/cd/abcdef…. An
  // empty root gives a relative path beginning "ab/".
  path.append(hex.substr(0, 2)).append("/").append(hex.substr(2, 2)).append("/").append(hex);
  return path;
}

Result<bool> BlobFetcher::Exists(std::string_view hash) const {
  TRY_ASSIGN(std::optional<mode_t> mode, blob_mode(hash));
  return mode.has_value();
}

Result<std::optional<mode_t>> BlobFetcher::blob_mode(std::string_view hash) const {
  TRY_ASSIGN(std::string path, GetPath(hash));
  struct stat st {};
  // Only the permission bits are kept. stat follows links, so a link whose target is missing
  // reports ENOENT and counts as a missing blob.
  if (::stat(path.c_str(), &st) == 0) return std::optional<mode_t>(st.st_mode & 0777);
  if (errno == ENOENT) return std::optional<mode_t>();
  return Fail(SysError("stat", path, errno));
}

Result<void> BlobFetcher::Verify(std::string_view hash) const {
  TRY_ASSIGN(std::string path, GetPath(hash));
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Wrap(SysError("open", path, errno), "failed to open blob"));
  util::Sha256 hasher;
  char buffer[k_hash_chunk];
  for (;;) {
    auto n = util::ReadSome(fd.get(), buffer, sizeof buffer, path);
    if (!n) return Fail(Wrap(n.error(), "failed to hash blob"));
    if (*n == 0) break;
    hasher.update(buffer, *n);
  }
  std::string computed = std::string(k_digest_prefix) + hasher.hex_digest();
  std::string expected = WithDigestPrefix(hash);
  if (computed != expected) {
    return util::Failf("hash mismatch: expected {}, got {}", expected, computed);
  }
  return {};
}

Result<void> BlobFetcher::Remove(std::string_view hash) const {
  TRY_ASSIGN(std::string path, GetPath(hash));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Wrap(SysError("lstat", path, errno), "failed to change permissions"));
  }
  // A symbolic link is removed itself; its target, wherever it is, is left alone.
  if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), 0644) != 0 && errno != ENOENT) {
    return Fail(Wrap(SysError("chmod", path, errno), "failed to change permissions"));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrap(SysError("remove", path, errno), "failed to remove blob"));
  }
  return {};
}

Result<void> BlobFetcher::FetchBlob(std::string_view hash, int64_t size) {
  TRY_ASSIGN(bool present, Exists(hash));
  if (present) {
    // A failed Verify is not returned: a mismatch or read error both lead to removal and a fresh
    // download.
    if (Verify(hash)) return {};
    if (auto removed = Remove(hash); !removed) {
      return Fail(Wrap(removed.error(), "failed to remove corrupted blob"));
    }
  }
  return fetchBlobWithRetry(hash, size);
}

BlobFetcher NewBlobFetcher(std::string cdnURL, std::string casDir, std::string authToken) {
  BlobFetcher fetcher;
  fetcher.cdnURL = std::move(cdnURL);
  fetcher.casDir = std::move(casDir);
  fetcher.maxRetries = 3;
  fetcher.retryBackoff = std::chrono::seconds(2);
  fetcher.timeout = std::chrono::seconds(30);
  http::HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  fetcher.httpClient = http::NewHTTPClient(options);
  fetcher.authToken = std::move(authToken);
  fetcher.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
  return fetcher;
}

}  // namespace tessaline::fetch
