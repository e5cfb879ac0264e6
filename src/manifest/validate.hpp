// Validation of a decoded manifest before anything acts on it: required fields, supported format
// versions, and no control characters or ".." path components in the strings that end up in unit
// files, command lines and file paths.
#pragma once

#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::manifest {

inline constexpr std::string_view k_format_version_2 = "2.0";
inline constexpr std::string_view k_format_version_3 = "3.0";

// The first failed rule: "manifest ID is required", "manifest version is required",
// "format version is required", "unsupported format version: <v> (supported: 2.0, 3.0)",
// "manifest has no files", "runtime must specify an entrypoint or cmd", then the control
// character and path rules.
util::Result<void> ValidateManifest(const shared::TessalineManifest& m);

// The steps of ValidateManifest.
namespace detail {

// ID, working directory, user, version, environment, entrypoint and command elements, and the
// resource and host-name hints of this runtime.
util::Result<void> validateNoControlChars(const shared::TessalineManifest& m);
// Every file path, and the target of every hard link within the image.
util::Result<void> validateFilePaths(const shared::TessalineManifest& m);
// Fails with "path contains '..' component" when a piece between slashes is exactly "..".
util::Result<void> checkContainedPath(std::string_view path);

}  // namespace detail

}  // namespace tessaline::manifest
