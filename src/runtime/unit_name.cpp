/*
 * Derives a container's unit name from its manifest ID; for example "a/b:c" becomes
 * "tessaline-a-b-c.service".
 */
#include "runtime/unit_name.hpp"

#include <algorithm>

namespace tessaline::runtime {

std::string SanitizeID(std::string_view manifest_id) {
  std::string id(manifest_id);
  std::replace(id.begin(), id.end(), '/', '-');
  std::replace(id.begin(), id.end(), ':', '-');
  return id;
}

std::string UnitName(std::string_view manifest_id) {
  return "tessaline-" + SanitizeID(manifest_id) + ".service";
}

}  // namespace tessaline::runtime
