// gpg's status lines repeat what the signer chose (its user id) and what the signature file said:
// reading them must never crash, and a result may only be valid without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_output.hpp"
#include "verify/gpg_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tessaline::verify::GPGVerifyResult result = tessaline::verify::ParseGPGStatus(input);
  if (result.Valid && result.Error) std::abort();
  for (char c : result.KeyID) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
  }
  // Written the way results are written out: user ids that are not UTF-8 must not throw.
  (void)tessaline::util::ToCompactJSON(tessaline::verify::ToJSONObject(result));
  return 0;
}
