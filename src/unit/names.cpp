#include "unit/names.hpp"

#include <algorithm>

namespace tessaline::unit {

std::string sanitized_id(std::string_view manifest_id) {
  std::string id(manifest_id);
  std::replace(id.begin(), id.end(), '/', '-');
  std::replace(id.begin(), id.end(), ':', '-');
  return id;
}

std::string machine_name(std::string_view manifest_id) {
  return "tessaline-" + sanitized_id(manifest_id);
}

std::string unit_file_name(std::string_view manifest_id) {
  return machine_name(manifest_id) + ".service";
}

std::string settings_file_name(std::string_view manifest_id) {
  return machine_name(manifest_id) + ".nspawn";
}

}  // namespace tessaline::unit
