// Shared pieces of the VoriVev tests: a CAS in a temporary directory, manifest entries, and a
// fingerprint of a whole directory tree that changes whenever anything in it does.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>

#include "fetch/blob_fetcher.hpp"
#include "shared/file_entry.hpp"

namespace tessaline::vorivev::testing {

using Files = std::map<std::string, shared::FileEntry>;

// Blobs stored the way the fetcher stores them: at their CAS path, mode 0444.
class TestCas {
 public:
  explicit TestCas(std::string root);
  // Stores `content` and returns its digest "sha256:<hex>".
  std::string add(const std::string& content);
  // The CAS path of a digest.
  std::string path(const std::string& hash) const;
  const fetch::BlobFetcher& fetcher() const { return m_fetcher; }

 private:
  fetch::BlobFetcher m_fetcher;
};

shared::FileEntry file_entry(const std::string& hash, uint32_t mode = 0);
shared::FileEntry hardlink_entry(const std::string& target);
shared::FileEntry dir_entry(uint32_t mode = 0);
shared::FileEntry symlink_entry(const std::string& target);
shared::FileEntry device_entry();

// One line per entry below `root` (itself included), in path order, with its type, mode,
// owner, link count, size, modification and change times, and its content digest or link
// text. Nothing is followed.
std::string tree_fingerprint(const std::string& root);

// lstat of a path; st_mode 0 when it does not exist.
struct stat lstat_of(const std::string& path);

bool exists(const std::string& path);

// Runs `body` with the process umask set to `mask`, restoring it afterwards.
template <typename Body>
void with_umask(mode_t mask, Body body) {
  mode_t old = ::umask(mask);
  body();
  ::umask(old);
}

}  // namespace tessaline::vorivev::testing
