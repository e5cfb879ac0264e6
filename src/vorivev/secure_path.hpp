// The lexical containment checks of a VoriVev: where a manifest path lands below the root, and
// whether a relative symbolic-link text stays below it. Neither follows any link; the kernel-side
// confinement while creating entries is ContainedRoot's.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::vorivev {

// The cleaned join of `base` and `path`. Fails with "path %q escapes the container root" when it
// lies above `base`, or "path %q is not relative to root: %w" when no relative path exists.
util::Result<std::string> securePath(std::string_view base, std::string_view path);

// Accepts an absolute `target` as it is (it resolves inside the container when the container
// runs). A relative one, read from the directory of `link_full`, must stay below `base`: else
// "relative target escapes container root" or "target not relative to root: %w". An empty
// target is "empty symlink target".
util::Result<void> checkSymlinkTarget(std::string_view base, std::string_view link_full,
                                      std::string_view target);

}  // namespace tessaline::vorivev
