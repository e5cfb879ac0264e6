// The metadata of a ZarudUdo volume (meta.json): what it is called, where its base came from,
// whether it needs force to be destroyed, and when it was made.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::vorivev {

// The storage backend of a volume; only "directory" exists.
using ZarudUdoBackend = std::string;
inline constexpr std::string_view ZarudUdoBackendDirectory = "directory";

struct ZarudUdoMeta {
  std::string Name;
  ZarudUdoBackend Backend;
  // The seed directory as given at creation; empty when the base started empty.
  std::string BaseRef;
  bool Persistent = false;
  std::string Owner;
  // UTC.
  util::Timestamp CreatedAt;

  bool operator==(const ZarudUdoMeta&) const = default;
};

// The JSON text of `meta`, indented by two spaces, members in the order name, backend, base_ref
// (left out when empty), persistent, owner (left out when empty), created_at (RFC 3339 with
// fractional seconds); no trailing line feed.
std::string EncodeZarudUdoMeta(const ZarudUdoMeta& meta);

// Reads meta.json text. Unknown members are ignored and a null member is absent; a member of the
// wrong type, a malformed created_at or anything but one JSON object is an error.
util::Result<ZarudUdoMeta> DecodeZarudUdoMeta(std::string_view text);

}  // namespace tessaline::vorivev
