// Purely textual path arithmetic, the way a path reads before any link is followed: joining and
// the relative path between two paths (cleaning is util::CleanPath).
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::vorivev {

// The pieces joined with "/" and cleaned (util::CleanPath); empty pieces are skipped and "" results
// when all are.
std::string JoinPath(std::string_view first, std::string_view second);

// Everything but the last piece, cleaned: "." when there is no slash, "/" for "/x".
std::string DirPath(std::string_view path);

// The path that, joined to `base`, gives `target` (both cleaned first). Fails with
// "Rel: can't make <target> relative to <base>" when one is absolute and the other not, or when
// `base` has ".." pieces the target does not share.
util::Result<std::string> RelativePath(std::string_view base, std::string_view target);

// True for ".." itself and for every path that begins with "../".
bool ClimbsOut(std::string_view relative);

}  // namespace tessaline::vorivev
