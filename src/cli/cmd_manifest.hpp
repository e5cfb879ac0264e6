// manifest: utilities that act on manifest files directly.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace tessaline::cli {

// Where `manifest verify` leaves the two canonical forms it compares.
struct ManifestCommandPaths {
  std::string typed_canon = "/tmp/canon_typed.json";
  std::string raw_canon = "/tmp/canon_raw.json";
};

Command ManifestCommand(ManifestCommandPaths paths = {});

// The canonical form of the manifest bytes `raw` as a generic JSON document: numbers read as
// 64-bit floating-point values, the top-level "signatures" member dropped, written again as a
// plain JSON encoder writes such a document, then canonicalized. Diverges from the signed payload
// where a number's text is not the shortest form of its floating-point value.
util::Result<std::string> RawCanonicalForm(std::string_view raw);

}  // namespace tessaline::cli
