// The check that every manifest text a unit or settings file will carry can be carried there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::unit {

// Refuses, first failure wins:
// - a control character (below U+0020 other than TAB, or DEL) in the id, version, working
//   directory, user, env keys and values, entrypoint and cmd words, resource hints and host
//   name, in that order ("field %q contains illegal control characters", "env %q contains ...");
// - then one in any other manifest text the unit or settings file carries (Landlock, seccomp,
//   FIPS and capability names, inaccessible and writable paths, port protocols, health-check
//   texts), named by where it is in the manifest;
// - then one in the desktop variables or bind-mount arguments ("desktop variable %q ...",
//   "desktop mount %q ...");
// - a text written bare at the end of a line that ends in a backslash, which systemd would read
//   as a continuation swallowing the next line ("field %q ends with a backslash");
// - a ".." component in the ID or path of a persistent writable path, which would lead its host
//   directory out of the data root.
util::Result<void> ValidateUnitFields(const shared::TessalineManifest& manifest,
                                      const std::map<std::string, std::string>* desktop_vars,
                                      const std::vector<std::string>* desktop_mounts);

}  // namespace tessaline::unit
