/*
 * Stores blobs under the hex SHA-256 of their content. Open makes sure the directory exists. Add
 * copies a file descriptor into a temporary file in the same directory while hashing, flushes it,
 * then renames it to the digest name. If a regular file of that name and size already exists, the
 * copy is dropped and written stays unset. Sync flushes the directory itself, which the renames
 * done by Add need in order to be durable.
 */
#include "pack/blob_store.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::pack {
namespace {

constexpr size_t k_copy_chunk = 1 << 20;
constexpr mode_t k_blob_mode = 0644;

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  // Every early return in Add unlinks the temporary file through this destructor. release() clears
  // the path after a successful rename, so the stored blob is kept.
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  ~TempFile() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return m_path; }
  void release() { m_path.clear(); }

 private:
  std::string m_path;
};

}  // namespace

util::Result<BlobStore> BlobStore::Open(std::string dir) {
  TRY_WRAP(util::MakeDirs(dir, 0755), "failed to create blob directory");
  return BlobStore(std::move(dir));
}

util::Result<StoredBlob> BlobStore::Add(int fd, const std::string& name) {
  // mkostemp fills in XXXXXX in place, so pattern then holds the real path. The file sits in the
  // blob directory, so the final rename stays on one file system.
  std::string pattern = m_dir + "/.tmp-XXXXXX";
  util::UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out) return util::Fail(util::SysError("create", pattern, errno));
  TempFile temp(pattern);

  util::Sha256 hash;
  StoredBlob blob;
  std::vector<char> buffer(k_copy_chunk);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return util::Fail(util::SysError("read", name, errno));
    }
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    hash.update(chunk);
    TRY(util::WriteAll(out.get(), chunk, temp.path()));
    blob.size += n;
  }
  // mkostemp creates the file with mode 0600; stored blobs get 0644.
  if (::fchmod(out.get(), k_blob_mode) != 0) {
    return util::Fail(util::SysError("chmod", temp.path(), errno));
  }
  // The data is flushed before the rename, so the digest name never points at a partly written
  // file after a crash. The close result is checked as well, since close can report a write error.
  if (::fsync(out.get()) != 0) return util::Fail(util::SysError("fsync", temp.path(), errno));
  if (int err = out.close(); err != 0) return util::Fail(util::SysError("close", temp.path(), err));

  blob.hex = hash.hex_digest();
  const std::string final_path = m_dir + "/" + blob.hex;
  // A regular file with the same digest name and size counts as already stored. lstat keeps a
  // symlink at that name from counting. On this path, written is not set to true.
  struct stat existing {};
  if (::lstat(final_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      existing.st_size == blob.size) {
    return blob;  // the temporary copy goes away with `temp`
  }
  // rename replaces whatever entry failed the check above with the new copy in one step.
  if (::rename(temp.path().c_str(), final_path.c_str()) != 0) {
    return util::Fail(util::SysError("rename", final_path, errno));
  }
  temp.release();
  blob.written = true;
  return blob;
}

util::Result<void> BlobStore::Sync() const {
  // The directory is fsynced, not the blobs, so that the names added by rename persist.
  util::UniqueFd dir(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return util::Fail(util::SysError("open", m_dir, errno));
  if (::fsync(dir.get()) != 0) return util::Fail(util::SysError("fsync", m_dir, errno));
  return {};
}

}  // namespace tessaline::pack
