// Writing a rendered report to the file a user named.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::report {

// Writes `document` to `path` whole or not at all: a regular file (or a new one) is replaced
// through a temporary file beside it and a rename, so a failure leaves the previous report as it
// was; a new file gets 0666 less the umask, a replaced one keeps its permission bits. Symbolic
// links are followed to the file they name. Something that is not a regular file (a terminal,
// /dev/stdout, a FIFO) is written to directly.
util::Result<void> WriteReportFile(const std::string& path, std::string_view document);

}  // namespace tessaline::report
