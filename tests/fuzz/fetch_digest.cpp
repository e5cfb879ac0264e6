// Blob digests come from manifests downloaded from the network and become paths under the CAS
// root; whatever the text, the path stays at root/<2 hex>/<2 hex>/<hex>.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/blob_fetcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view hash(reinterpret_cast<const char*>(data), size);
  static tessaline::fetch::BlobFetcher fetcher = [] {
    tessaline::fetch::BlobFetcher f;
    f.casDir = "/cas";
    return f;
  }();
  auto path = fetcher.GetPath(hash);
  if (!path) return 0;
  std::string_view hex = hash.starts_with("sha256:") ? hash.substr(7) : hash;
  if (hex.size() < 4) std::abort();
  for (char c : hex) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) std::abort();
  }
  std::string expected = "/cas/";
  expected.append(hex.substr(0, 2)).append("/").append(hex.substr(2, 2)).append("/").append(hex);
  if (*path != expected) std::abort();
  return 0;
}
