// Digest text of a blob: "sha256:" followed by hex, or the bare hex.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::fetch {

inline constexpr std::string_view k_digest_prefix = "sha256:";

// `hash` without one leading "sha256:".
std::string_view StripDigestPrefix(std::string_view hash);

// The stripped hex of `hash`, checked to be safe as a file name: at least 4 characters
// ("invalid hash: too short"), all hexadecimal digits of either case.
util::Result<std::string_view> BlobHex(std::string_view hash);

// `hash` with the "sha256:" prefix, added when missing.
std::string WithDigestPrefix(std::string_view hash);

}  // namespace tessaline::fetch
