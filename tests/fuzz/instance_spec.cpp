// Instance spec text: any bytes must give a spec or an error, never a crash, and every key read
// must be non-empty and trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "instance/instance_spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = tessaline::instance::ParseInstanceSpec(text, "fuzz.env");
  if (spec) {
    for (const auto& [key, value] : *spec) {
      if (key.empty() || key.front() == ' ' || key.back() == ' ') std::abort();
      if (value.size() > size) std::abort();
    }
  }
  return 0;
}
