/*
 * Derives a container's machine name and its unit and settings file names from the manifest ID.
 * All three share one stem: a fixed prefix plus the ID with slashes and colons turned into dashes.
 */
#include "unit/names.hpp"

#include <algorithm>

namespace tessaline::unit {

std::string SanitizedID(std::string_view manifest_id) {
  std::string id(manifest_id);
  std::replace(id.begin(), id.end(), '/', '-');
  std::replace(id.begin(), id.end(), ':', '-');
  return id;
}

std::string MachineName(std::string_view manifest_id) {
  return "tessaline-" + SanitizedID(manifest_id);
}

std::string UnitFileName(std::string_view manifest_id) {
  return MachineName(manifest_id) + ".service";
}

std::string SettingsFileName(std::string_view manifest_id) {
  return MachineName(manifest_id) + ".nspawn";
}

}  // namespace tessaline::unit
