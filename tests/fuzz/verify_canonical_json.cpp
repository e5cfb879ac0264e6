// The canonical writer reads manifests from the network: any input must give an error or output,
// never a crash; and the output must be a fixed point (canonicalizing it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verify/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto out = tessaline::verify::CanonicalizeJSON(input);
  if (out) {
    auto again = tessaline::verify::CanonicalizeJSON(*out);
    if (!again || *again != *out) std::abort();
  }
  auto payload = tessaline::verify::canonicalManifestPayload(input, "signatures");
  if (payload) {
    auto again = tessaline::verify::canonicalManifestPayload(*payload, "signatures");
    if (!again || *again != *payload) std::abort();
    auto plain = tessaline::verify::CanonicalizeJSON(*payload);
    if (!plain || *plain != *payload) std::abort();
  }
  return 0;
}
