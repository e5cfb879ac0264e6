#include "manifest/os_tree.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"

namespace tessaline::manifest {

bool HasUsrDirectory(const shared::TessalineManifest& m) {
  if (auto usr = m.Files.find("/usr"); usr != m.Files.end()) {
    // A link may well lead to a directory; only what plainly is none counts as missing.
    const std::string_view type = usr->second.Type;
    if (type == "directory" || type == "symlink") return true;
  }
  for (const auto& [path, entry] : m.Files) {
    if (path.starts_with("/usr/")) return true;
  }
  return false;
}

std::string UsrDirectoryWarning(const shared::TessalineManifest& m) {
  if (HasUsrDirectory(m)) return "";
  return fmt::format(
      "manifest {} has no /usr directory; systemd-nspawn will refuse to start a container from it",
      util::QuoteIfNeeded(m.ID));
}

}  // namespace tessaline::manifest
