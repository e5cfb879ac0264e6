// What is decoded is what is signed: whenever a manifest decodes, the signed payload worked out in
// the same reading (as verification reads manifests) is the canonical form of its bytes without
// "signatures", and that payload decodes too, to the same manifest apart from the signatures.
// Repeated members, escapes, invalid UTF-8 and member order must not make the readings differ.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/canonical.hpp"
#include "manifest/read.hpp"
#include "shared/manifest.hpp"
#include "verify/manifest_payload.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s:\n%s\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto decoded = tessaline::manifest::Read(input, {.signed_payload = true});
  auto plain = tessaline::manifest::Read(input);
  if (decoded.has_value() != plain.has_value()) {
    fail("decoding with and without the payload disagree", decoded ? "ok" : "failed",
         plain ? "ok" : "failed");
  }
  if (!decoded) return 0;
  if (!(decoded->record == plain->record)) {
    fail("the payload's reading changes the record", decoded->record.marshal_json(),
         plain->record.marshal_json());
  }
  auto payload = tessaline::verify::PayloadCanonicalBytes(*decoded->payload);
  auto separate = tessaline::json::canonicalManifestPayload(input, "signatures");
  if (payload.has_value() != separate.has_value() || (payload && payload->str() != *separate) ||
      (!payload && payload.error().message() != separate.error().message())) {
    fail("the payload of the decoding reading differs from a reading of its own",
         payload ? payload->str() : payload.error().message(),
         separate ? *separate : separate.error().message());
  }
  if (!payload) return 0;  // not an object, or nested beyond what is ever signed
  tessaline::shared::TessalineManifest from_payload;
  if (auto read = from_payload.UnmarshalJSON(payload->str()); !read) {
    fail("the signed payload does not decode", read.error().message(), payload->str());
  }
  decoded->record.Signatures.clear();
  decoded->record.RawJSON.clear();  // the bytes read, which UnmarshalJSON leaves to its caller
  if (!(decoded->record == from_payload)) {
    fail("decoded manifest differs from its signed payload", decoded->record.marshal_json(),
         from_payload.marshal_json());
  }
  return 0;
}
