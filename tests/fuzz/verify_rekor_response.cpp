// Transparency-log answers and the bundles inside signature records come from outside: decoding
// a log answer and checking the proof and body it carries must fail cleanly, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/sha256.hpp"
#include "verify/rekor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto bundle = tessaline::verify::DecodeRekorResponse(input, 1);
  if (!bundle) return 0;
  (void)tessaline::verify::canonicalizeRekorEntry(*bundle);
  if (bundle->Inclusion) (void)tessaline::verify::verifyRekorInclusion(*bundle);
  (void)tessaline::verify::verifyRekorBodyBinding(bundle->Body,
                                                  tessaline::util::Sha256Raw("manifest"));
  (void)tessaline::verify::verifyRekorBundle(&*bundle, tessaline::verify::PublicKey(),
                                             tessaline::util::Sha256Raw("manifest"));
  return 0;
}
