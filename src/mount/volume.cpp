/*
 * Holds the path rules of a single volume and turns it into a systemd-nspawn bind argument.
 * Validate and NspawnArg clean the paths themselves, so callers pass them as written.
 */
#include "mount/volume.hpp"

#include "unit/nspawn_command.hpp"
#include "util/path_clean.hpp"
#include "util/quote.hpp"

namespace tessaline::mount {

bool IsUnderPrefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  // A path equal to the prefix counts as under it, so the prefix directory itself is blocked too.
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

util::Result<void> Volume::Validate() const {
  if (!Source.starts_with('/')) {
    return util::Failf("source path must be absolute: {}", util::Quote(Source));
  }
  if (!Target.starts_with('/')) {
    return util::Failf("target path must be absolute: {}", util::Quote(Target));
  }
  // Paths end up in system calls and on systemd-nspawn's command line, where a NUL byte would cut
  // them short.
  if (Source.find('\0') != std::string::npos) {
    return util::Failf("source path contains a NUL byte: {}", util::Quote(Source));
  }
  if (Target.find('\0') != std::string::npos) {
    return util::Failf("target path contains a NUL byte: {}", util::Quote(Target));
  }
  const std::string source = util::CleanPath(Source);
  const std::string target = util::CleanPath(Target);
  // A name such as "a..b" in an already clean path is harmless; ".." that cleaning removes is not.
  if (source != Source && Source.find("..") != std::string::npos) {
    return util::Failf("source path contains traversal: {}", util::Quote(Source));
  }
  for (const char* prefix : k_blocked_source_prefixes) {
    if (IsUnderPrefix(source, prefix)) {
      return util::Failf("source path {} is under blocked prefix {}", util::Quote(Source), prefix);
    }
  }
  // Prefixes are matched against the cleaned target, since a target may still contain ".." at this
  // point.
  for (const char* prefix : k_blocked_target_prefixes) {
    if (IsUnderPrefix(target, prefix)) {
      return util::Failf("target path {} is under blocked prefix {}", util::Quote(Target), prefix);
    }
  }
  if (target == "/") return util::Failf("target path must not be /");
  if (source == "/") return util::Failf("source path must not be / (would expose entire host)");
  return {};
}

std::string Volume::NspawnArg() const {
  // Cleaning again here means the argument never carries the written spelling, even for a volume
  // Validate was not run on.
  return (ReadOnly ? "--bind-ro=" : "--bind=") + unit::NspawnPath(util::CleanPath(Source)) + ":" +
         unit::NspawnPath(util::CleanPath(Target));
}

}  // namespace tessaline::mount
