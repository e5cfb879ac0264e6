// Image names as the node's pull command reads them: the name pattern, the manifest ID and the
// place of the manifest on the manifest server.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::pack {

// One or more letters, digits, ".", "_" or "-", beginning and ending with a letter or digit.
bool matches_image_name_pattern(std::string_view text);

struct ImageName {
  std::string Namespace;  // may be empty
  std::string Name;
  std::string Tag;
  bool Private = false;

  // Errors: "invalid image name: <name>", "invalid tag: <tag>", "invalid namespace: <ns>".
  util::Result<void> check() const;
  // [namespace "/"] name "-" tag, such as myorg/myapp-v1.2.3.
  std::string manifest_id() const;
  // The manifest's path below the server root: v2/public/[ns/]name-tag/latest.json, with
  // "private" instead of "public" for a private image.
  std::string manifest_path() const;
};

}  // namespace tessaline::pack
