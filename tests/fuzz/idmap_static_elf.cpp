// The ELF reader that decides whether a program can run in an empty probe root.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "idmap/probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tessaline::idmap::IsStaticELFImage(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
