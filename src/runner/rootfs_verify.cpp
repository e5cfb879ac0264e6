#include "runner/rootfs_verify.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/openat2.hpp"
#include "util/path_clean.hpp"

namespace tessaline::runner {
namespace {

// Large enough that a read costs little next to hashing it, small enough to stay in cache.
constexpr size_t k_read_buffer = 256 * 1024;
// Files handed to a worker at a time: few enough to balance, enough to keep the counter cold.
constexpr size_t k_batch = 8;

struct EvpMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct EvpCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One hashing state per thread, reused for every file: the algorithm is fetched once rather than
// looked up again for each of tens of thousands of small files.
class FileHasher {
 public:
  explicit FileHasher(const EVP_MD* md)
      : m_md(md), m_ctx(EVP_MD_CTX_new()), m_buffer(k_read_buffer) {}

  // Reads `fd`, a regular file of `size` bytes when it was opened, to its end; `name` is used in
  // errors. A read that returns less than asked once `size` bytes are in is the end of a regular
  // file: the read of nothing that would confirm it is saved, which on tens of thousands of small
  // files is a fifth of the system calls. A file that grew since is still read to its new end.
  util::Result<std::string> hash(int fd, const std::string& name, uint64_t size) {
    if (!m_ctx || EVP_DigestInit_ex2(m_ctx.get(), m_md, nullptr) != 1) {
      return util::Failf("sha256 {}: cannot initialise the digest", name);
    }
    uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, m_buffer.data(), m_buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Fail(util::SysError("read", name, errno));
      }
      if (n == 0) break;
      if (EVP_DigestUpdate(m_ctx.get(), m_buffer.data(), static_cast<size_t>(n)) != 1) {
        return util::Failf("sha256 {}: digest update failed", name);
      }
      total += static_cast<uint64_t>(n);
      if (static_cast<size_t>(n) < m_buffer.size() && total >= size) break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1) {
      return util::Failf("sha256 {}: digest final failed", name);
    }
    return util::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  }

 private:
  const EVP_MD* m_md;
  std::unique_ptr<EVP_MD_CTX, EvpCtxDeleter> m_ctx;
  std::vector<char> m_buffer;
};

std::unique_ptr<EVP_MD, EvpMdDeleter> fetch_sha256() {
  return std::unique_ptr<EVP_MD, EvpMdDeleter>(EVP_MD_fetch(nullptr, "SHA256", nullptr));
}

// The size of the regular file open at `fd`; anything else is refused.
util::Result<uint64_t> regular_size(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return util::Fail(util::SysError("stat", name, errno));
  if (S_ISDIR(info.st_mode)) return util::Fail(util::SysError("read", name, EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return util::Fail(
        util::Error(fmt::format("read {}: not a regular file", name), nullptr, EINVAL));
  }
  return static_cast<uint64_t>(info.st_size);
}

struct Job {
  std::string_view path;  // the manifest's entry path
  std::string_view expected;
};

std::string display_path(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  return root.ends_with('/') ? root + relative : root + "/" + relative;
}

util::Result<void> check_one(int root_fd, const std::string& root, const Job& job,
                             FileHasher& hasher) {
  // Made absolute and cleaned, the path cannot rise above "/"; opened in the root, no link in the
  // tree can lead outside it either.
  std::string absolute = "/";
  absolute += job.path;
  const std::string relative = util::CleanPath(absolute).substr(1);
  const std::string name = display_path(root, relative);
  auto digest = [&]() -> util::Result<std::string> {
    TRY_ASSIGN(util::UniqueFd fd, util::Openat2(root_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                                                util::k_resolve_chroot, 0, name));
    TRY_ASSIGN(const uint64_t size, regular_size(fd.get(), name));
    return hasher.hash(fd.get(), name, size);
  }();
  if (!digest) return util::Fail(util::Wrap(digest.error(), fmt::format("hash {}", job.path)));
  if (*digest != job.expected) {
    return util::Failf("rootfs file {} hash mismatch: manifest={} disk={}", job.path, job.expected,
                       *digest);
  }
  return {};
}

}  // namespace

util::Result<std::string> hashFileSHA256(const std::string& path) {
  TRY_ASSIGN(util::UniqueFd fd, util::OpenRegularFile(path, std::numeric_limits<size_t>::max()));
  auto md = fetch_sha256();
  if (!md) return util::Failf("sha256 {}: algorithm unavailable", path);
  TRY_ASSIGN(const uint64_t size, regular_size(fd.get(), path));
  FileHasher hasher(md.get());
  return hasher.hash(fd.get(), path, size);
}

util::Result<void> verifyRootfsAgainstManifest(const shared::TessalineManifest& manifest,
                                               const std::string& root,
                                               const RootfsVerifyOptions& options) {
  if (root.empty()) return util::Failf("empty rootfs path");
  std::vector<Job> jobs;
  for (const auto& [path, entry] : manifest.Files) {
    if (entry.Type != "file" || entry.Hash.empty()) continue;
    std::string_view expected = entry.Hash;
    if (expected.starts_with("sha256:")) expected.remove_prefix(7);
    jobs.push_back(Job{path, expected});
  }
  if (!jobs.empty()) {
    if (root.find('\0') != std::string::npos) return util::Failf("rootfs path contains a NUL byte");
    util::UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return util::Fail(util::Wrap(util::SysError("open", root, errno), "rootfs"));
    auto md = fetch_sha256();
    if (!md) return util::Failf("sha256: algorithm unavailable");

    unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(
        std::clamp<size_t>(threads, 1, (jobs.size() + k_batch - 1) / k_batch));
    // Workers stop taking files past the first failure found so far, but still finish those
    // before it, so the failure reported is the first in path order, as one pass would find it.
    std::atomic<size_t> next{0};
    std::atomic<size_t> limit{jobs.size()};
    std::mutex failure_mutex;
    std::optional<std::pair<size_t, util::Error>> failure;
    auto work = [&]() {
      FileHasher hasher(md.get());
      for (;;) {
        const size_t begin = next.fetch_add(k_batch, std::memory_order_relaxed);
        if (begin >= limit.load(std::memory_order_relaxed)) return;
        const size_t end = std::min(begin + k_batch, jobs.size());
        for (size_t i = begin; i < end && i < limit.load(std::memory_order_relaxed); ++i) {
          auto checked = check_one(root_fd.get(), root, jobs[i], hasher);
          if (checked) continue;
          std::lock_guard lock(failure_mutex);
          if (!failure || i < failure->first) {
            failure.emplace(i, std::move(checked).error());
            limit.store(i, std::memory_order_relaxed);
          }
          break;
        }
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers than asked for: the work is shared among those there are
      }
    }
    work();
    for (std::thread& thread : pool) thread.join();
    if (failure) return util::Fail(std::move(failure->second));
  }
  if (options.logger != nullptr) {
    options.logger->Info("run: rootfs files verified against manifest", "instance",
                         options.instance, "files_checked", jobs.size());
  }
  return {};
}

}  // namespace tessaline::runner
