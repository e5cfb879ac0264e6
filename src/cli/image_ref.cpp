/*
 * Turns an operator's image reference into registry, namespace, name and tag, checks each part,
 * and derives from the parsed parts the local manifest ID and the manifest server address.
 * parseImageRef splits off the tag first, then splits the rest on slashes, validates the pieces
 * and fills ManifestID through computeManifestID. computeManifestID sanitises name and tag, while
 * buildManifestURL uses the fields as parsed.
 */
#include "cli/image_ref.hpp"

#include <fmt/format.h>

#include <vector>

namespace tessaline::cli {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale as std::isalnum can.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty input gives one empty piece,
// which later fails the name check.
std::vector<std::string> split_slashes(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    parts.emplace_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

bool IsValidRefComponent(std::string_view text) {
  // An empty component is rejected here, so a reference like "myorg/" fails on its empty name.
  if (text.empty() || !is_alnum(text.front()) || !is_alnum(text.back())) return false;
  for (const char c : text) {
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

util::Result<ImageRef> parseImageRef(std::string_view ref) {
  ImageRef parsed;
  parsed.Tag = "latest";
  // A colon followed by a slash belongs to a registry address ("localhost:5000/nginx").
  const size_t colon = ref.rfind(':');
  // For "localhost:5000/nginx" the last colon is followed by a slash, so the tag stays "latest";
  // for "nginx:" the tag becomes empty and is later exempt from the tag check.
  if (colon != std::string_view::npos && ref.find('/', colon + 1) == std::string_view::npos) {
    parsed.Tag = std::string(ref.substr(colon + 1));
    ref = ref.substr(0, colon);
  }

  std::vector<std::string> parts = split_slashes(ref);
  switch (parts.size()) {
    case 1:
      parsed.Name = std::move(parts[0]);
      break;
    case 2:
      // A first part with a dot or colon counts as a registry ("registry.local/app"); otherwise it
      // is a namespace ("myorg/myapp").
      if (parts[0].find_first_of(".:") != std::string::npos) {
        parsed.Registry = std::move(parts[0]);
      } else {
        parsed.Namespace = std::move(parts[0]);
      }
      parsed.Name = std::move(parts[1]);
      break;
    case 3:
      parsed.Registry = std::move(parts[0]);
      parsed.Namespace = std::move(parts[1]);
      parsed.Name = std::move(parts[2]);
      break;
    default:
      // Four or more parts; the message shows the reference with its tag already removed.
      return util::Failf("invalid image reference: {}", ref);
  }

  // The registry part is never validated, only the namespace, name and tag.
  if (!parsed.Namespace.empty() && !IsValidRefComponent(parsed.Namespace)) {
    return util::Failf("invalid image reference: {}", ref);
  }
  if (!IsValidRefComponent(parsed.Name)) {
    return util::Failf("invalid image name: {}", parsed.Name);
  }
  if (!parsed.Tag.empty() && !IsValidRefComponent(parsed.Tag)) {
    return util::Failf("invalid tag: {}", parsed.Tag);
  }
  // Derived only after every check passed, so it is never built from an invalid name or tag.
  parsed.ManifestID = computeManifestID(parsed);
  return parsed;
}

std::string sanitizeComponent(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // For a reference from parseImageRef, name and tag already contain neither character, so this
    // changes nothing there.
    if (c == '/' || c == ':') c = '-';
  }
  return out;
}

std::string computeManifestID(const ImageRef& ref) {
  std::string id = sanitizeComponent(ref.Name) + "-" + sanitizeComponent(ref.Tag);
  // The namespace is not sanitised; its slash separates it from the rest: "myorg/myapp:v1.2.3"
  // gives "myorg/myapp-v1.2.3".
  if (!ref.Namespace.empty()) id = ref.Namespace + "/" + id;
  return id;
}

std::string buildManifestURL(const ImageRef& ref, std::string_view base, bool is_private) {
  // For "nginx:alpine", public, the address becomes base + "/v2/public/nginx-alpine/latest.json";
  // name and tag are used unsanitised.
  std::string url = fmt::format("{}/v2/{}", base, is_private ? "private" : "public");
  if (!ref.Namespace.empty()) url += "/" + ref.Namespace;
  url += fmt::format("/{}-{}/latest.json", ref.Name, ref.Tag);
  return url;
}

}  // namespace tessaline::cli
