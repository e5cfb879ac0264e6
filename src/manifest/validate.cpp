/*
 * Checks a decoded manifest and returns the first rule it breaks: required fields and format
 * version first, then control characters in strings that reach commands and configuration, then
 * file paths and hard-link targets. The checks only read the record and stop at the first failure,
 * so a manifest with several faults reports only the earliest in this order.
 */
#include "manifest/validate.hpp"

#include <fmt/format.h>

#include "manifest/control_chars.hpp"
#include "util/quote.hpp"

namespace tessaline::manifest {

using util::Fail;
using util::Failf;
using util::Result;

Result<void> ValidateManifest(const shared::TessalineManifest& m) {
  if (m.ID.empty()) return Failf("manifest ID is required");
  if (m.Version.empty()) return Failf("manifest version is required");
  if (m.FormatVersion.empty()) return Failf("format version is required");
  // Only the exact strings match: "2" or "2.0.0" is refused.
  if (m.FormatVersion != k_format_version_2 && m.FormatVersion != k_format_version_3) {
    return Failf("unsupported format version: {} (supported: {}, {})", m.FormatVersion,
                 k_format_version_2, k_format_version_3);
  }
  if (m.Files.empty()) return Failf("manifest has no files");
  // Either one suffices, so a manifest with only cmd passes.
  if (m.Runtime.Entrypoint.empty() && m.Runtime.Cmd.empty()) {
    return Failf("runtime must specify an entrypoint or cmd");
  }
  TRY(detail::validateNoControlChars(m));
  TRY(detail::validateFilePaths(m));
  return {};
}

namespace detail {

Result<void> validateNoControlChars(const shared::TessalineManifest& m) {
  // Pointers into the record let one loop check each labelled field without copying its string.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &m.ID},
      {"runtime.workdir", &m.Runtime.Workdir},
      {"runtime.user", &m.Runtime.User},
      {"version", &m.Version},
  };
  for (const auto& [label, value] : fields) {
    if (ContainsControlChars(*value)) {
      return Failf("manifest field {} contains illegal control characters", util::Quote(label));
    }
  }
  for (const auto& [key, value] : m.Runtime.Env) {
    // Both key and value are checked, but the message names only the key.
    if (ContainsControlChars(key) || ContainsControlChars(value)) {
      return Failf("manifest env {} contains illegal control characters", util::Quote(key));
    }
  }
  for (size_t i = 0; i < m.Runtime.Entrypoint.size(); ++i) {
    if (ContainsControlChars(m.Runtime.Entrypoint[i])) {
      return Failf("manifest runtime.entrypoint[{}] contains illegal control characters", i);
    }
  }
  for (size_t i = 0; i < m.Runtime.Cmd.size(); ++i) {
    if (ContainsControlChars(m.Runtime.Cmd[i])) {
      return Failf("manifest runtime.cmd[{}] contains illegal control characters", i);
    }
  }
  // The resource and network hints are checked only when this runtime's section is present.
  if (const auto& hints = m.DeploymentSpecs.Tessaline) {
    const std::pair<std::string_view, const std::string*> resources[] = {
        {"memory_max", &hints->Resources.MemoryMax},
        {"memory_min", &hints->Resources.MemoryMin},
        {"cpu_quota", &hints->Resources.CPUQuota},
    };
    for (const auto& [label, value] : resources) {
      if (ContainsControlChars(*value)) {
        return Failf("manifest resources.{} contains illegal control characters", label);
      }
    }
    if (ContainsControlChars(hints->Network.Hostname)) {
      return Failf("manifest network.hostname contains illegal control characters");
    }
  }
  return {};
}

Result<void> validateFilePaths(const shared::TessalineManifest& m) {
  // Control characters are checked before "..", so a path with both reports the control
  // characters.
  for (const auto& [path, entry] : m.Files) {
    if (ContainsControlChars(path)) {
      return Failf("manifest file path {} contains illegal control characters", util::Quote(path));
    }
    if (auto contained = checkContainedPath(path); !contained) {
      return Fail(
          util::Wrap(contained.error(), fmt::format("manifest file path {}", util::Quote(path))));
    }
    // A file without content of its own is a hard link to another path of the image.
    if (entry.Type == "file" && entry.Hash.empty() && !entry.Target.empty()) {
      // The target names another path of the image, so it faces the same two rules as the entry's
      // own path.
      if (ContainsControlChars(entry.Target)) {
        return Failf("manifest hardlink target for {} contains illegal control characters",
                     util::Quote(path));
      }
      if (auto contained = checkContainedPath(entry.Target); !contained) {
        return Fail(util::Wrap(contained.error(), fmt::format("manifest hardlink target {}",
                                                              util::Quote(entry.Target))));
      }
    }
  }
  return {};
}

Result<void> checkContainedPath(std::string_view path) {
  // Look only where ".." occurs, and check that it is a whole piece between slashes.
  for (size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
    // Example: in "a/../b" the match at 2 follows '/' and is followed by '/', so it fails; in
    // "..." the match at 0 is followed by '.' and the one at 1 follows '.', so it passes.
    bool starts_piece = at == 0 || path[at - 1] == '/';
    bool ends_piece = at + 2 == path.size() || path[at + 2] == '/';
    if (starts_piece && ends_piece) return Failf("path contains '..' component");
  }
  return {};
}

}  // namespace detail

}  // namespace tessaline::manifest
