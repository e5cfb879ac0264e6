// The root file system of an instance checked against its manifest just before the container
// starts: every regular file the manifest lists with a digest is read whole and hashed.
#pragma once

#include <string>

#include "logging/logger.hpp"
#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::runner {

struct RootfsVerifyOptions {
  // Gets "run: rootfs files verified against manifest" with `instance` and `files_checked`.
  const logging::Logger* logger = nullptr;
  std::string instance;
  // How many files are hashed at once; 0: one per processor.
  unsigned threads = 0;
};

// Every "file" entry with a hash is opened inside `root` the way the container will see it (links
// and ".." resolved with `root` as "/", so no entry can name a host file), must be a regular file
// and must hash to exactly the manifest's lower-case digest. Files are hashed in parallel; the
// failure reported is the one of the entry first in path order. Errors: "empty rootfs path",
// "hash <entry>: <cause>", "rootfs file <entry> hash mismatch: manifest=<hex> disk=<hex>".
util::Result<void> verifyRootfsAgainstManifest(const shared::TessalineManifest& manifest,
                                               const std::string& root,
                                               const RootfsVerifyOptions& options = {});

// The SHA-256 of the file at `path` (links followed) as 64 lower-case hexadecimal digits. What
// is not a regular file is refused without blocking ("read <path>: not a regular file").
util::Result<std::string> hashFileSHA256(const std::string& path);

}  // namespace tessaline::runner
