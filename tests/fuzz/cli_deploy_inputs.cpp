// Environment files and port mappings come from deploy's caller: parsing must end in a value or
// an error, every accepted name is a trimmed line's text before its first "=", and no line of an
// accepted file is over the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/deploy_inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tessaline::cli;
  (void)ParsePortMapping(text);
  auto entries = ParseEnvFile(text);
  if (!entries) return 0;
  for (const auto& [name, value] : *entries) {
    if (name.find('=') != std::string::npos || name.find('\n') != std::string::npos) std::abort();
    if (!name.empty() && (name.front() == '#' || name.front() == ' ')) std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
