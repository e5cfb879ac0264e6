// Text handed to the kernel as a C string ends at its first NUL byte: a path "/\0tmp/allowed"
// would quietly name "/", an argument "a\0b" would arrive as "a". Paths and arguments pass through
// here on their way to a system call, so such text is refused instead of cut short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::util {

// Fails with `<op> <quoted text>: contains a NUL byte` (errno EINVAL) when `text` holds a NUL.
Result<void> RefuseNul(std::string_view op, std::string_view text);

// As RefuseNul for every element of `items`.
Result<void> RefuseNul(std::string_view op, const std::vector<std::string>& items);

}  // namespace tessaline::util
