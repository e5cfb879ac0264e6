// Host directories and files bound into a container: the volume record, its path rules, the check
// of its source on the host and its systemd-nspawn bind argument.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::mount {

// No volume may come from or land in the kernel's pseudo file systems.
inline constexpr std::array<const char*, 3> k_blocked_source_prefixes = {"/proc", "/sys", "/dev"};
inline constexpr std::array<const char*, 3> k_blocked_target_prefixes = {"/proc", "/sys", "/dev"};

// Mode of a source directory made for a volume with CreateSource.
inline constexpr unsigned k_created_source_mode = 0755;

struct Volume {
  std::string Source;         // host path, as written
  std::string Target;         // path inside the container, as written
  bool ReadOnly = false;      // bind read-only
  bool NoDev = true;          // carried
  bool NoSuid = true;         // carried
  bool NoExec = false;        // carried
  bool CreateSource = false;  // make the source directory when it is missing

  // The path rules of this volume alone, without touching the file system: both paths absolute,
  // no ".." in an unclean source, neither under a blocked prefix, neither "/".
  util::Result<void> Validate() const;

  // Checks the source on the host (creating it first with CreateSource): it must exist, every
  // symbolic link on the way must lead outside the blocked prefixes, and what it finally names must
  // be a directory, a regular file or a socket.
  util::Result<void> ValidateSource() const;

  // "--bind-ro=<source>:<target>" or "--bind=<source>:<target>" with both paths cleaned;
  // backslashes and colons are escaped, so systemd-nspawn binds exactly these paths.
  std::string NspawnArg() const;

  bool operator==(const Volume&) const = default;
};

// Whether `path` equals `prefix` or lies below it ("/devices" is not under "/dev").
bool IsUnderPrefix(std::string_view path, std::string_view prefix);

}  // namespace tessaline::mount
