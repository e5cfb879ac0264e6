// One read(2), retried while a signal interrupts it.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

// Reads up to `size` bytes of `fd` into `buffer` and returns how many were read, 0 at the end of
// the file. A failure reads "read <name>: <errno text>" and carries the errno.
Result<size_t> ReadSome(int fd, void* buffer, size_t size, std::string_view name);

}  // namespace tessaline::util
