// File-system helpers with exact modes and whole-file semantics. Errors read like
// "open /x: no such file or directory" and carry the errno (IsErrno).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

// The cap of ReadFile without an explicit limit: far above any configuration, policy, key or
// manifest this program reads, far below what would exhaust memory.
inline constexpr size_t k_max_read_size = size_t{64} << 20;

// Opens a file that comes from outside for reading (symbolic links followed), never blocking and
// never making a terminal the controlling one: a FIFO, a device, a socket or a directory is
// refused ("read <path>: not a regular file", "read <path>: is a directory"), as is a file
// larger than `max_size` ("read <path>: file is larger than <max_size> bytes"), and a path with a
// NUL byte. The descriptor is close-on-exec and non-blocking (which changes nothing for a regular
// file).
Result<UniqueFd> OpenRegularFile(const std::string& path, size_t max_size);

// The whole content of a file from OpenRegularFile, read without ever holding more than
// `max_size` bytes (a file that grows while it is read fails the same way). The bytes are read
// straight into the returned buffer, never copied on the way, so a caller can wipe a secret.
Result<std::string> ReadFile(const std::string& path, size_t max_size);
// As ReadFile, for a regular file already open (`fd`, read from its current offset); `path` names
// it in errors.
Result<std::string> ReadOpenedFile(int fd, const std::string& path, size_t max_size);
// As ReadFile with k_max_read_size.
Result<std::string> ReadFile(const std::string& path);

// Writes `data` to a new temporary file beside `path` (created exclusively, unique name), flushes
// it to disk, gives it exactly `mode` and renames it over `path`. Readers see either the old file
// or the complete new one; on failure the temporary file is removed and `path` is untouched.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates or truncates `path`, gives it exactly `mode` (whatever the umask or its earlier mode)
// before writing, and writes `data`.
Result<void> WriteFileExact(const std::string& path, std::string_view data, mode_t mode);

// Where the symbolic links at `path` lead: `path` itself when it is not a link (or does not
// exist, or its directory does not), else the target of the chain of links, relative link texts
// taken from the directory of the link that holds them. The final target need not exist. More than
// 40 links fail with "readlink <path>: too many levels of symbolic links".
Result<std::string> FollowSymlinks(const std::string& path);

// Like mkdir -p: creates `path` and any missing parents, each new directory with exactly `mode`.
// Existing directories (or symbolic links to them) are left as they are; anything else in the way
// fails with "mkdir <path>: not a directory".
Result<void> MakeDirs(const std::string& path, mode_t mode);

// As MakeDirs, for a directory that is usually missing while its parent exists (one of many
// fan-out directories, made one after another): it is created first and its parents only when
// they are missing, and with the process's `umask` known, its mode is set afterwards only when the
// umask took bits of it.
Result<void> MakeDirsLeafFirst(const std::string& path, mode_t mode, std::optional<mode_t> umask);

// The process's file mode creation mask, read without changing it (from /proc/self/status);
// nothing when it cannot be read.
std::optional<mode_t> ProcessUmask();

// Whether something (of any type, a dangling symbolic link included) exists at `path`. Only a
// missing path is false; every other failure of lstat is an error.
Result<bool> PathExists(const std::string& path);

// Writes all of `data` to `fd`, retrying short writes and interruptions. `name` is used in the
// error ("write <name>: ...").
Result<void> WriteAll(int fd, std::string_view data, std::string_view name);

}  // namespace tessaline::util
