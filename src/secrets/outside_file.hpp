// Reading files that anyone with write access to the store's directories may have put there: the
// key file, envelopes and metadata. The reader never blocks and never reads more than it is told.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.hpp"

namespace tessaline::secrets {

// The content of the regular file at `path` (symbolic links followed). The file is opened without
// blocking, so a FIFO or a device named by `path` is refused with "read <path>: not a regular file"
// instead of waiting; a directory fails with "read <path>: is a directory"; a file longer than
// `max_size` with "read <path>: file is larger than <max_size> bytes". A failed open carries its
// errno (IsErrno(err, ENOENT) for a missing file). The caller may wipe the returned bytes: the
// buffer is allocated once unless the file grows while it is read.
util::Result<std::string> ReadOutsideFile(const std::string& path, size_t max_size);

}  // namespace tessaline::secrets
