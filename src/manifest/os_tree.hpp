// Whether an image's root file system can start as a container: systemd-nspawn refuses a tree
// without a /usr directory, so an image without one is created and then never starts.
#pragma once

#include <string>

#include "shared/manifest.hpp"

namespace tessaline::manifest {

// True when the manifest lists /usr as a directory or a symbolic link, or any path beneath it
// (the root file system builder makes the parents of what it lists).
bool HasUsrDirectory(const shared::TessalineManifest& m);

// "manifest <id> has no /usr directory; systemd-nspawn will refuse to start a container from it",
// or empty when it has one.
std::string UsrDirectoryWarning(const shared::TessalineManifest& m);

}  // namespace tessaline::manifest
