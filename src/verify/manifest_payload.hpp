// The signed payload of a manifest: its canonical JSON without the top-level "signatures".
#pragma once

#include <string>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::verify {

// From the manifest's raw bytes when it has them (so members the manifest model does not know
// are covered too); otherwise from the JSON encoding of a copy without signatures.
// Errors: "jcs: ..." (raw bytes), "failed to canonicalize manifest: %w" (encoded copy).
util::Result<std::string> manifestCanonicalBytes(const shared::TessalineManifest& manifest);

}  // namespace tessaline::verify
