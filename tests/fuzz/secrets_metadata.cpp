// Metadata index files: any bytes must give a record or an error, never a crash; a record with
// valid UTF-8 texts is written again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "secrets/metadata.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto metadata = secrets::DecodeMetadata(text);
  if (!metadata) return 0;
  if (!util::IsValidUTF8(metadata->ID) || !util::IsValidUTF8(metadata->Name) ||
      !util::IsValidUTF8(metadata->CiphertextID)) {
    return 0;
  }
  auto again = secrets::DecodeMetadata(secrets::EncodeMetadata(*metadata));
  if (!again || again->ID != metadata->ID || again->Name != metadata->Name ||
      again->CreatedAt != metadata->CreatedAt || again->CiphertextID != metadata->CiphertextID ||
      again->Size != metadata->Size) {
    std::abort();
  }
  return 0;
}
