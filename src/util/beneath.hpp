// Work inside a directory tree that someone else may write to: every lookup stays below an open
// directory and never follows a symbolic link on the way (a link planted in place of a directory
// or a file fails with "too many levels of symbolic links"), and every file that must never be
// seen half-written is written beside its final name and renamed into place.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

// The directory `relative` below `dir_fd` (an empty path or "." is `dir_fd` itself), opened for
// reading. `display` names it in errors ("open <display>: <reason>").
Result<UniqueFd> OpenDirBeneath(int dir_fd, std::string_view relative, std::string_view display);

// Like mkdir -p below `dir_fd`: opens `relative`, creating every missing directory on the way with
// exactly `mode` (existing ones keep theirs). A symbolic link or anything other than a directory
// in the way fails ("mkdir <display>: ...").
Result<UniqueFd> MakeDirsBeneath(int dir_fd, std::string_view relative, mode_t mode,
                                 std::string_view display);

// A new directory `name` in `dir_fd` with exactly `mode`, opened; an existing entry of any kind
// fails with EEXIST.
Result<UniqueFd> MakeDirAt(int dir_fd, std::string_view name, mode_t mode,
                           std::string_view display);

// Writes `data` to a new temporary file in `dir_fd` (created exclusively, mode 0600, a random
// name starting ".<name>.tmp-"), flushes it, gives it exactly `mode` and renames it over `name`.
// `display` names the final file in errors. On failure the temporary file is removed and `name`
// is untouched.
Result<void> WriteFileAtomicAt(int dir_fd, std::string_view name, std::string_view data,
                               mode_t mode, std::string_view display);

// The whole content of the regular file `relative` below `dir_fd`, as ReadFile reads one (never
// blocking, capped at `max_size`), reached without following any link.
Result<std::string> ReadFileBeneath(int dir_fd, std::string_view relative, size_t max_size,
                                    const std::string& display);

// Whether `name` exists in `dir_fd` (of any type, a link not followed); only a missing entry is
// false.
Result<bool> EntryExistsAt(int dir_fd, std::string_view name, std::string_view display);

}  // namespace tessaline::util
