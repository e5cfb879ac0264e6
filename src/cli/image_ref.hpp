// Image references as operators type them ("nginx:alpine", "myorg/myapp:v1.2.3",
// "registry.local/team/app:1.0") and what they map to: the manifest ID under which the image is
// stored on this node, and the manifest's address on the manifest server.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::cli {

struct ImageRef {
  // Parsed and kept, but no server is chosen by it.
  std::string Registry{};
  std::string Namespace{};
  std::string Name{};
  // "latest" unless the reference names one; may be empty ("nginx:").
  std::string Tag{};
  std::string ManifestID{};
};

// Whether `text` is a valid image name, namespace or tag: letters, digits, ".", "_" and "-",
// beginning and ending with a letter or digit.
bool IsValidRefComponent(std::string_view text);

// Errors: "invalid image reference: <ref without tag>" (too many parts, bad namespace),
// "invalid image name: <name>", "invalid tag: <tag>".
util::Result<ImageRef> parseImageRef(std::string_view ref);

// "/" and ":" replaced by "-".
std::string sanitizeComponent(std::string_view text);

// [namespace "/"] sanitised name "-" sanitised tag: nginx-alpine, myorg/myapp-v1.2.3.
std::string computeManifestID(const ImageRef& ref);

// base/v2/{public|private}/[namespace/]name-tag/latest.json
std::string buildManifestURL(const ImageRef& ref, std::string_view base, bool is_private);

}  // namespace tessaline::cli
