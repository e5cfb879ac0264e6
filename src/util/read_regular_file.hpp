// Reading a small file that someone else controls: only a regular file, never blocking on a FIFO
// or a device, never more than a given size.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.hpp"

namespace tessaline::util {

// The content of the regular file at `path` (symbolic links followed). Anything else fails with
// "read <path>: not a regular file" without reading it; more than `max_size` bytes fails with
// "read <path>: file is larger than <max_size> bytes".
Result<std::string> ReadRegularFile(const std::string& path, size_t max_size);

}  // namespace tessaline::util
