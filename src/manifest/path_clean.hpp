// Lexical path joining and cleaning: repeated slashes become one, "." pieces go, and ".." removes
// the piece before it (or is dropped at the root).
#pragma once

#include <string>
#include <string_view>

namespace tessaline::manifest {

std::string CleanPath(std::string_view path);
// `dir` and `name` joined with "/" and cleaned; an empty part is left out.
std::string JoinPath(std::string_view dir, std::string_view name);
// Everything before the last "/" of a cleaned path ("/" for a top-level path, "." for none).
std::string DirName(std::string_view path);

}  // namespace tessaline::manifest
