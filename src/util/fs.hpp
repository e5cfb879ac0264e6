// File-system helpers with exact modes and whole-file semantics. Errors read like
// "open /x: no such file or directory" and carry the errno (IsErrno).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

// The whole content of a file (symbolic links followed).
Result<std::string> ReadFile(const std::string& path);
// As ReadFile, but fails with "read <path>: file is larger than <max_size> bytes" instead of
// reading more than `max_size` bytes.
Result<std::string> ReadFile(const std::string& path, size_t max_size);

// Writes `data` to a new temporary file beside `path` (created exclusively, unique name), flushes
// it to disk, gives it exactly `mode` and renames it over `path`. Readers see either the old file
// or the complete new one; on failure the temporary file is removed and `path` is untouched.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates or truncates `path`, gives it exactly `mode` (whatever the umask or its earlier mode)
// before writing, and writes `data`.
Result<void> WriteFileExact(const std::string& path, std::string_view data, mode_t mode);

// Like mkdir -p: creates `path` and any missing parents, each new directory with exactly `mode`.
// Existing directories (or symbolic links to them) are left as they are; anything else in the way
// fails with "mkdir <path>: not a directory".
Result<void> MakeDirs(const std::string& path, mode_t mode);

// Whether something (of any type, a dangling symbolic link included) exists at `path`. Only a
// missing path is false; every other failure of lstat is an error.
Result<bool> PathExists(const std::string& path);

// Writes all of `data` to `fd`, retrying short writes and interruptions. `name` is used in the
// error ("write <name>: ...").
Result<void> WriteAll(int fd, std::string_view data, std::string_view name);

}  // namespace tessaline::util
