// The canonical writer reads manifests from the network: any input must give an error or output,
// never a crash; the output must be a fixed point (canonicalizing it again changes nothing); and
// the fast path must give exactly what the tree parser alone gives, bytes or error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verify/canonical_json.hpp"

namespace {

void same(const tessaline::util::Result<std::string>& fast,
          const tessaline::util::Result<std::string>& tree, const char* what) {
  const bool agree = fast.has_value() == tree.has_value() &&
                     (fast ? *fast == *tree : fast.error().message() == tree.error().message());
  if (!agree) {
    std::fprintf(stderr, "%s: the fast path and the tree disagree\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto out = tessaline::verify::CanonicalizeJSON(input);
  same(out, tessaline::verify::canonicalize_with_tree(input), "CanonicalizeJSON");
  if (out) {
    auto again = tessaline::verify::CanonicalizeJSON(*out);
    if (!again || *again != *out) std::abort();
  }
  auto payload = tessaline::verify::canonicalManifestPayload(input, "signatures");
  same(payload, tessaline::verify::canonical_payload_with_tree(input, "signatures"),
       "canonicalManifestPayload");
  if (payload) {
    auto again = tessaline::verify::canonicalManifestPayload(*payload, "signatures");
    if (!again || *again != *payload) std::abort();
    auto plain = tessaline::verify::CanonicalizeJSON(*payload);
    if (!plain || *plain != *payload) std::abort();
  }
  return 0;
}
