// Lexical path joining of the manifest store; cleaning is util::CleanPath.
#pragma once

#include <string>
#include <string_view>

#include "util/path_clean.hpp"

namespace tessaline::manifest {

using util::CleanPath;

// `dir` and `name` joined with "/" and cleaned; an empty part is left out.
std::string JoinPath(std::string_view dir, std::string_view name);
// Everything before the last "/" of a cleaned path ("/" for a top-level path, "." for none).
std::string DirName(std::string_view path);

}  // namespace tessaline::manifest
