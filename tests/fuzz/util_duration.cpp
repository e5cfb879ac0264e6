// Duration texts come from configuration files and the environment.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tessaline::util::ParseDuration(text);
  if (!parsed) return 0;
  // Whatever parses prints in a form that reads back as the same value.
  auto again = tessaline::util::ParseDuration(tessaline::util::FormatDuration(*parsed));
  if (!again || *again != *parsed) std::abort();
  return 0;
}
