/*
 * Checks image-name components against one pattern and joins namespace, name and tag into the
 * manifest ID and the manifest's path on the server.
 */
#include "pack/image_name.hpp"

namespace tessaline::pack {
namespace {

// ASCII ranges only, so the result does not depend on the C locale the way std::isalnum does.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool matches_image_name_pattern(std::string_view text) {
  // A single letter or digit passes, being both first and last character; ".", "-x" and "x_" fail.
  if (text.empty() || !is_alnum(text.front()) || !is_alnum(text.back())) return false;
  for (char c : text) {
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

util::Result<void> ImageName::check() const {
  if (!Namespace.empty() && !matches_image_name_pattern(Namespace)) {
    return util::Failf("invalid namespace: {}", Namespace);
  }
  if (!matches_image_name_pattern(Name)) return util::Failf("invalid image name: {}", Name);
  if (!matches_image_name_pattern(Tag)) return util::Failf("invalid tag: {}", Tag);
  return {};
}

std::string ImageName::manifest_id() const {
  // Neither this nor manifest_path checks the components; Pack calls check() before using them.
  std::string id = Namespace.empty() ? std::string() : Namespace + "/";
  return id + Name + "-" + Tag;
}

std::string ImageName::manifest_path() const {
  std::string path = Private ? "v2/private/" : "v2/public/";
  if (!Namespace.empty()) path += Namespace + "/";
  return path + Name + "-" + Tag + "/latest.json";
}

}  // namespace tessaline::pack
