// meta.json text: any bytes must give a meta or an error, never a crash, and a meta that was read
// must read back the same after it is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorivev/zarududo_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = tessaline::vorivev::DecodeZarudUdoMeta(text);
  if (!meta) return 0;
  auto again =
      tessaline::vorivev::DecodeZarudUdoMeta(tessaline::vorivev::EncodeZarudUdoMeta(*meta));
  if (!again || !(*again == *meta)) std::abort();
  return 0;
}
