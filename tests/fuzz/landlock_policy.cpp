// Policy files are read from disk where anyone able to write them can shape the bytes: decoding
// and validation must never crash, and a policy that validates must restrict something.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "landlock/policy_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto policy = tessaline::landlock::DecodePolicy(input);
  if (!policy) return 0;
  if (!policy->Validate()) return 0;
  if (policy->HandledAccessFSMask() == 0) std::abort();
  for (const auto& rule : policy->ruleset.rules) {
    if (rule.path.empty() || rule.path.front() != '/') std::abort();
  }
  return 0;
}
