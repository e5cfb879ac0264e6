/*
 * Turns volume specification text into Volume values. ParseVolumeSpecs splits the text on ";" and
 * hands each non-empty trimmed item to ParseVolumeSpec. ParseVolumeSpec cuts the source and target
 * at the first two colons and passes each comma-separated option to apply_option. Options set or
 * clear flags on the one Volume in turn, so in "ro,rw" the later rw leaves ReadOnly false. The
 * first bad item or option stops parsing with an error and no volumes.
 */
#include "mount/volume_spec.hpp"

#include <string>
#include <utility>

#include "util/path_clean.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::mount {
namespace {

// Applies one option (already trimmed and non-empty); false when it is unknown.
bool apply_option(std::string_view option, Volume& volume) {
  // Lower-casing first lets "RO" and "NoExec" match the same names as "ro" and "noexec".
  const std::string name = util::ToLowerASCII(option);
  if (name == "ro" || name == "readonly") {
    volume.ReadOnly = true;
  } else if (name == "rw" || name == "readwrite") {
    volume.ReadOnly = false;
  } else if (name == "nodev") {
    volume.NoDev = true;
  } else if (name == "dev") {
    volume.NoDev = false;
  } else if (name == "nosuid") {
    volume.NoSuid = true;
  } else if (name == "suid") {
    volume.NoSuid = false;
  } else if (name == "noexec") {
    volume.NoExec = true;
  } else if (name == "exec") {
    volume.NoExec = false;
  } else if (name == "create") {
    // "create" has no opposite option, so once set it stays set for the item.
    volume.CreateSource = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

util::Result<Volume> ParseVolumeSpec(std::string_view item) {
  item = util::TrimSpace(item);
  if (item.empty()) return util::Failf("empty volume spec");
  const size_t first = item.find(':');
  if (first == std::string_view::npos) {
    return util::Failf("volume spec must be source:target[:options], got {}", util::Quote(item));
  }
  Volume volume;
  volume.Source = std::string(item.substr(0, first));
  std::string_view rest = item.substr(first + 1);
  const size_t second = rest.find(':');
  volume.Target = std::string(rest.substr(0, second));
  // Without a second colon everything after the first colon is the target, so "/data:/mnt" gives
  // source "/data", target "/mnt" and no options applied.
  if (second == std::string_view::npos) return volume;
  std::string_view options = rest.substr(second + 1);
  while (true) {
    const size_t comma = options.find(',');
    // Empty pieces, as in "ro,,nodev" or after a trailing comma, are skipped rather than rejected.
    const std::string_view option = util::TrimSpace(options.substr(0, comma));
    if (!option.empty() && !apply_option(option, volume)) {
      return util::Failf("unknown volume option {} in spec {}", util::Quote(option),
                         util::Quote(item));
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return volume;
}

util::Result<std::vector<Volume>> ParseVolumeSpecs(std::string_view text) {
  std::vector<Volume> volumes;
  while (true) {
    const size_t semicolon = text.find(';');
    const std::string_view item = util::TrimSpace(text.substr(0, semicolon));
    if (!item.empty()) {
      auto volume = ParseVolumeSpec(item);
      if (!volume) return util::Fail(util::Wrap(volume.error(), "invalid volume spec"));
      volumes.push_back(std::move(*volume));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return volumes;
}

}  // namespace tessaline::mount
