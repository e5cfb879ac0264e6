// systemctl's unit list as the runtime manager reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/container_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& info : tessaline::runtime::ParseListUnits(text)) {
    // Every entry comes from one line's fields: no line feed or blank can be inside one.
    if (info.ManifestID.find('\n') != std::string::npos || info.Status.empty()) std::abort();
  }
  return 0;
}
