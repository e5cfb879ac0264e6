// The download of one blob: retried attempts, each streaming the body once to a temporary file
// beside the blob's final name and through SHA-256, and renamed into place only when the size and
// the digest match.
//
// Each attempt creates its own temporary file exclusively, readable and writable by the owner
// only: two pulls of one blob at once never share a file (one truncating the other's would leave a
// hole in a blob the other then renames into place), and nobody else can hold a write handle that
// changes the content after it was hashed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "fetch/blob_digest.hpp"
#include "fetch/blob_fetcher.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::fetch {

using util::Error;
using util::Fail;
using util::Result;
using util::SysError;
using util::Wrap;

namespace {

constexpr std::string_view k_user_agent = "Tessaline/1.0";
// Beyond this many doublings the pause stops growing (it is already longer than anyone waits).
constexpr int k_max_backoff_doublings = 30;

std::string parent_dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Deletes the temporary file when the attempt ends, however it ends; after the rename there is
// nothing left to delete.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
  ~TempFileGuard() {
    if (m_armed) ::unlink(m_path.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void arm() { m_armed = true; }
  // The file is gone from its temporary name (renamed into place).
  void disarm() { m_armed = false; }

 private:
  std::string m_path;
  bool m_armed = false;
};

}  // namespace

Result<void> BlobFetcher::fetchBlobWithRetry(std::string_view hash, int64_t size) {
  int retries = std::max(maxRetries, 0);
  Error last;
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0) {
      std::chrono::nanoseconds pause =
          retryBackoff * (int64_t{1} << std::min(attempt - 1, k_max_backoff_doublings));
      if (sleep) {
        sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
    auto downloaded = downloadBlob(hash, size);
    if (downloaded) return {};
    last = std::move(downloaded).error();
  }
  std::string message = fmt::format("failed after {} retries: {}", maxRetries, last.message());
  return Fail(util::WrapAs(std::move(last), std::move(message)));
}

Result<void> BlobFetcher::downloadBlob(std::string_view hash, int64_t size) {
  // The digest goes into the URL as well as into a path: it is checked before either is made.
  TRY_ASSIGN(std::string_view hex, BlobHex(hash));
  http::HttpRequest request;
  request.url = fmt::format("{}/sha256/{}", cdnURL, hex);
  request.headers.push_back({"User-Agent", std::string(k_user_agent)});
  if (!authToken.empty()) request.headers.push_back({"Authorization", "Bearer " + authToken});

  std::string final_path;
  std::string temp_path;
  std::optional<TempFileGuard> guard;
  util::UniqueFd file;
  util::Sha256 hasher;
  int64_t copied = 0;
  bool body_started = false;
  // An error of our own ends the transfer and is returned as it stands.
  std::optional<Error> failure;

  http::HttpResponseHandler handler;
  handler.on_response = [&](const http::HttpResponse& head) -> Result<void> {
    if (head.status != 200) {
      failure = util::Errorf("failed to fetch blob: HTTP {}", head.status);
      return Fail(*failure);
    }
    auto path = GetPath(hash);
    if (!path) {
      failure = path.error();
      return Fail(*failure);
    }
    final_path = std::move(*path);
    // A pull puts most blobs in a directory of their own, so it is made before its parents are
    // looked at.
    if (!m_umask_known) {
      m_umask = util::ProcessUmask();
      m_umask_known = true;
    }
    if (auto made = util::MakeDirsLeafFirst(parent_dir(final_path), 0755, m_umask); !made) {
      failure = Wrap(made.error(), "failed to create CAS directory");
      return Fail(*failure);
    }
    temp_path = final_path + ".XXXXXX" + std::string(k_temp_suffix);
    // mkostemps fills in the random part and creates the file with O_EXCL and mode 0600.
    file.reset(::mkostemps(temp_path.data(), static_cast<int>(k_temp_suffix.size()), O_CLOEXEC));
    if (!file) {
      failure = Wrap(SysError("open", temp_path, errno), "failed to create temp file");
      return Fail(*failure);
    }
    guard.emplace(temp_path);
    guard->arm();
    // Exactly 0600 whatever the umask, so the owner can always write it.
    if ((!m_umask || (*m_umask & 0600) != 0) && ::fchmod(file.get(), 0600) != 0) {
      failure = Wrap(SysError("chmod", temp_path, errno), "failed to create temp file");
      return Fail(*failure);
    }
    body_started = true;
    return {};
  };
  handler.on_body = [&](std::string_view chunk) -> Result<void> {
    // More than the declared size can never match: stop at once rather than store what a server
    // keeps sending.
    if (static_cast<int64_t>(chunk.size()) > size - copied) {
      failure = util::Errorf("size mismatch: expected {}, got {}", size,
                             copied + static_cast<int64_t>(chunk.size()));
      return Fail(*failure);
    }
    if (auto written = util::WriteAll(file.get(), chunk, temp_path); !written) {
      failure = Wrap(written.error(), "failed to download blob");
      return Fail(*failure);
    }
    hasher.update(chunk);
    copied += static_cast<int64_t>(chunk.size());
    return {};
  };

  auto sent = httpClient.send(request, handler);
  if (failure) return Fail(std::move(*failure));
  if (!sent) {
    // Once the body has started, a broken transfer is a failed download of it.
    return Fail(
        Wrap(sent.error(), body_started ? "failed to download blob" : "failed to fetch blob"));
  }

  if (!body_started) return util::Failf("failed to fetch blob: no response");
  // The body is complete; the file is finished before it is judged.
  if (::fchmod(file.get(), 0444) != 0) {
    return Fail(Wrap(SysError("chmod", temp_path, errno), "failed to set blob permissions"));
  }
  if (int err = file.close(); err != 0) {
    return Fail(Wrap(SysError("close", temp_path, err), "failed to download blob"));
  }
  if (copied != size) return util::Failf("size mismatch: expected {}, got {}", size, copied);
  std::string computed = hasher.hex_digest();
  if (computed != StripDigestPrefix(hash)) {
    return util::Failf("hash mismatch: expected {}, got {}{}", hash, k_digest_prefix, computed);
  }
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    return Fail(
        Wrap(Error(fmt::format("rename {} {}: {}", temp_path, final_path, util::ErrnoText(err)),
                   nullptr, err),
             "failed to move blob to CAS"));
  }
  guard->disarm();
  return {};
}

}  // namespace tessaline::fetch
