// Lexical path cleaning: the way a path reads before any link is followed.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::util {

// The shortest equivalent text: repeated slashes collapsed, "." pieces dropped, each ".." removed
// with the piece before it, ".." at the start of an absolute path dropped; "." when nothing
// remains.
std::string CleanPath(std::string_view path);

}  // namespace tessaline::util
