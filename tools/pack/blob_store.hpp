// The blob directory a blob server serves: one file per distinct content, named by the
// lower-case hex SHA-256 of that content, mode 0644. A blob is written under a temporary name
// beside its final one, flushed and renamed, so the server never serves half a blob.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.hpp"

namespace tessaline::pack {

struct StoredBlob {
  std::string hex;       // 64 lower-case hex digits
  int64_t size = 0;      // bytes read
  bool written = false;  // false when a blob of that content was already there
};

class BlobStore {
 public:
  // Creates `dir` (and parents, mode 0755) when missing.
  static util::Result<BlobStore> Open(std::string dir);

  const std::string& dir() const { return m_dir; }

  // Streams everything readable from `fd` into the store, hashing it on the way. An existing
  // blob of the same name and size is kept. `name` is used in errors ("read <name>: ...").
  util::Result<StoredBlob> Add(int fd, const std::string& name);

  // Makes the renames durable.
  util::Result<void> Sync() const;

 private:
  explicit BlobStore(std::string dir) : m_dir(std::move(dir)) {}
  std::string m_dir;
};

}  // namespace tessaline::pack
