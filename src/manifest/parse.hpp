// Reading manifests: decoding bytes into a manifest, and loading a manifest file with validation.
#pragma once

#include <string>
#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::manifest {

// Decodes a manifest and keeps `data` as its RawJSON. Does not validate. `also`, if given, is
// handed every event of the same reading.
// Error: "failed to parse manifest: <decode error>".
util::Result<shared::TessalineManifest> ParseManifest(std::string data,
                                                      shared::json::EventSink* also = nullptr);
// As ParseManifest, leaving RawJSON empty.
util::Result<shared::TessalineManifest> DecodeManifest(std::string_view data,
                                                       shared::json::EventSink* also = nullptr);

// The two steps of Load around the decoding: the file's bytes ("failed to read manifest: ...") and
// the validation of what they decoded to ("invalid manifest: ...").
util::Result<std::string> ReadManifestFile(const std::string& path);
util::Result<void> ValidateLoaded(const shared::TessalineManifest& m);

// Reads, parses and validates the manifest file at `path`. Errors: "failed to read manifest: ...",
// the ParseManifest error, or "invalid manifest: <validation error>".
util::Result<shared::TessalineManifest> Load(const std::string& path,
                                             shared::json::EventSink* also = nullptr);

}  // namespace tessaline::manifest
