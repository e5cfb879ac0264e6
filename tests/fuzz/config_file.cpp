// The node configuration is YAML written by operators and tools: any bytes must give a
// configuration or an error, never a crash, an exception or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/load_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = tessaline::config::ParseConfig(input);
  auto second = tessaline::config::ParseConfig(input);
  // Decoding depends on nothing but the text.
  if (first.has_value() != second.has_value()) std::abort();
  if (first && !(*first == *second)) std::abort();
  if (!first && first.error().message() != second.error().message()) std::abort();
  return 0;
}
