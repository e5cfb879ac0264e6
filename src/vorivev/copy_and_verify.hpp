// A private copy of a CAS blob whose content is checked against the manifest's digest while it is
// written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::vorivev {

// Where a copy goes: the entry `name` of the open directory `dir_fd`; `path` names it in
// messages.
struct CopyDestination {
  int dir_fd = -1;
  std::string name;
  std::string path;
};

// Streams `src` once into a new file at `dst` (which must not exist; a link there is never
// followed) and through SHA-256 at the same time. When `want_hash` (with or without "sha256:")
// is not empty and the content differs, the copy is deleted and the error reads "integrity check
// failed: copied content is <computed> but manifest declares <expected>". The finished copy has
// exactly `mode`. Any failure after the copy was created deletes it.
util::Result<void> copyAndVerify(const std::string& src, const CopyDestination& dst,
                                 std::string_view want_hash, mode_t mode);

}  // namespace tessaline::vorivev
