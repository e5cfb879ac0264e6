// Image references come from operators and scripts, manifest bodies from the network: parsing
// either must end in a value or an error, and an accepted reference must map to a manifest ID and
// URL that stay inside their places (no "..", no empty pieces).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/image_ref.hpp"
#include "cli/manifest_fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tessaline::cli;
  (void)IsJSONObject(text);

  auto ref = parseImageRef(text);
  if (!ref) return 0;
  if (!IsValidRefComponent(ref->Name)) std::abort();
  if (!ref->Namespace.empty() && !IsValidRefComponent(ref->Namespace)) std::abort();
  if (!ref->Tag.empty() && !IsValidRefComponent(ref->Tag)) std::abort();
  const std::string& id = ref->ManifestID;
  if (id.find("..") == 0 || id.find("/../") != std::string::npos ||
      id.find("//") != std::string::npos)
    std::abort();
  if (id.find('/') != id.rfind('/')) std::abort();  // at most one namespace level
  const std::string url = buildManifestURL(*ref, "http://m", false);
  if (url.rfind("http://m/v2/public/", 0) != 0 || url.find("/../") != std::string::npos)
    std::abort();
  return 0;
}
