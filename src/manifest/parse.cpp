/*
 * Turns manifest bytes into a record in the order Load runs the steps: read the file, decode it
 * and keep the bytes as RawJSON, then validate. Each step wraps its error with its own prefix, and
 * the first failure ends Load, so validation only ever sees a record that decoded.
 */
#include "manifest/parse.hpp"

#include <utility>

#include "manifest/validate.hpp"
#include "util/fs.hpp"

namespace tessaline::manifest {

util::Result<shared::TessalineManifest> DecodeManifest(std::string_view data,
                                                       shared::json::EventSink* also) {
  shared::TessalineManifest m;
  // When a sink is given, it watches this same decoding pass rather than a second reading of the
  // data.
  TRY_WRAP(also != nullptr ? m.UnmarshalJSON(data, *also) : m.UnmarshalJSON(data),
           "failed to parse manifest");
  return m;
}

util::Result<shared::TessalineManifest> ParseManifest(std::string data,
                                                      shared::json::EventSink* also) {
  // DecodeManifest only views `data`, so the string is moved into RawJSON only after decoding has
  // finished with it.
  TRY_ASSIGN(shared::TessalineManifest m, DecodeManifest(data, also));
  m.RawJSON = std::move(data);
  return m;
}

util::Result<std::string> ReadManifestFile(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return util::Fail(util::Wrap(data.error(), "failed to read manifest"));
  return data;
}

util::Result<void> ValidateLoaded(const shared::TessalineManifest& m) {
  TRY_WRAP(ValidateManifest(m), "invalid manifest");
  return {};
}

util::Result<shared::TessalineManifest> Load(const std::string& path,
                                             shared::json::EventSink* also) {
  TRY_ASSIGN(std::string data, ReadManifestFile(path));
  TRY_ASSIGN(shared::TessalineManifest m, ParseManifest(std::move(data), also));
  TRY(ValidateLoaded(m));
  return m;
}

}  // namespace tessaline::manifest
