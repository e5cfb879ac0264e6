// What is decoded is what is signed: whenever a manifest decodes, its signed payload (the
// canonical form without "signatures") decodes too, to the same manifest apart from the
// signatures. Repeated members, escapes, invalid UTF-8 and member order must not make the two
// readings differ.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared/manifest.hpp"
#include "verify/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  tessaline::shared::TessalineManifest decoded;
  if (!decoded.UnmarshalJSON(input)) return 0;
  auto payload = tessaline::verify::canonicalManifestPayload(input, "signatures");
  if (!payload) return 0;  // not an object, or nested beyond what is ever signed
  tessaline::shared::TessalineManifest from_payload;
  if (auto read = from_payload.UnmarshalJSON(*payload); !read) {
    std::fprintf(stderr, "the signed payload does not decode: %s\n%s\n",
                 read.error().message().c_str(), payload->c_str());
    std::abort();
  }
  decoded.Signatures.clear();
  if (!(decoded == from_payload)) {
    std::fprintf(stderr, "decoded manifest differs from its signed payload:\n%s\n%s\n",
                 decoded.MarshalJSON().c_str(), from_payload.MarshalJSON().c_str());
    std::abort();
  }
  return 0;
}
