// Any bytes given to the manifest parser end in an error or a manifest, never a crash, and the
// same one as through the complete reader alone; a signed payload worked out while decoding is
// the one the canonical writer gives; a manifest that was read is validated, and writing it and
// reading the result gives the same manifest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manifest/parse.hpp"
#include "manifest/validate.hpp"
#include "shared/complete_decode.hpp"
#include "shared/manifest.hpp"
#include "verify/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto m = tessaline::manifest::ParseManifest(input);
  tessaline::shared::TessalineManifest reference;
  auto reference_result = tessaline::shared::UnmarshalWithCompleteReader(reference, input);
  if (m.has_value() != reference_result.has_value() ||
      (!m &&
       m.error().message() != "failed to parse manifest: " + reference_result.error().message())) {
    std::fprintf(stderr, "the readers disagree: %s / %s\n",
                 m ? "decoded" : m.error().message().c_str(),
                 reference_result ? "decoded" : reference_result.error().message().c_str());
    std::abort();
  }
  if (!m) return 0;
  reference.RawJSON = input;
  if (!(reference == *m)) {
    std::fprintf(stderr, "the readers decode different manifests\n");
    std::abort();
  }
  if (auto payload = m->m_signed_payload.find(m->RawJSON)) {
    auto written = tessaline::verify::canonical_payload_with_tree(input, "signatures");
    if (!written || *written != *payload) {
      std::fprintf(stderr, "the payload worked out while decoding differs\n");
      std::abort();
    }
  }
  if (m->RawJSON != input) {
    std::fprintf(stderr, "RawJSON differs from the input\n");
    std::abort();
  }
  (void)tessaline::manifest::ValidateManifest(*m);

  std::string written = m->MarshalJSON();
  tessaline::shared::TessalineManifest again;
  if (auto reread = again.UnmarshalJSON(written); !reread) {
    std::fprintf(stderr, "written manifest does not read back: %s\n%s\n",
                 reread.error().message().c_str(), written.c_str());
    std::abort();
  }
  again.RawJSON = m->RawJSON;
  if (!(again == *m)) {
    std::fprintf(stderr, "manifest changed in a write and read:\n%s\n%s\n", written.c_str(),
                 again.MarshalJSON().c_str());
    std::abort();
  }
  return 0;
}
