// RFC 3161 tokens come inside signature records: parsing and checking one must fail cleanly,
// never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/sha256.hpp"
#include "verify/timestamp_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)tessaline::verify::VerifyTimestampToken(input, {}, tessaline::util::Sha256Raw("manifest"));
  return 0;
}
