/*
 * Checks a list of volumes together: each must pass its own rules, no two may share a cleaned
 * target, and no target may lie inside another. The first failure is reported with the indexes of
 * the volumes involved.
 */
#include <map>
#include <string>
#include <utility>

#include "mount/volume_spec.hpp"
#include "util/path_clean.hpp"
#include "util/quote.hpp"

namespace tessaline::mount {

util::Result<void> ValidateAll(const std::vector<Volume>& volumes) {
  std::map<std::string, size_t> seen;  // cleaned target -> first index
  std::vector<std::string> targets;
  targets.reserve(volumes.size());
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Volume& volume = volumes[i];
    if (auto valid = volume.Validate(); !valid) {
      return util::Fail(util::Wrap(
          valid.error(), fmt::format("volume[{}] ({}:{})", i, volume.Source, volume.Target)));
    }
    std::string target = util::CleanPath(volume.Target);
    // Cleaned targets are compared, so two spellings of one path collide; the map keeps the first
    // index for the message.
    if (auto [it, inserted] = seen.emplace(target, i); !inserted) {
      return util::Failf("duplicate target path {} in volume[{}] and volume[{}]",
                         util::Quote(target), it->second, i);
    }
    targets.push_back(std::move(target));
  }
  for (const std::string& inner : targets) {
    for (const std::string& outer : targets) {
      // The '/' after the prefix keeps "/data2" from counting as inside "/data"; equal targets
      // were refused above, so only strict nesting is left.
      if (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/') {
        return util::Failf("nested mount detected: {} is inside {}", util::Quote(inner),
                           util::Quote(outer));
      }
    }
  }
  return {};
}

}  // namespace tessaline::mount
