// Hex and base64 texts come from manifests, signatures, envelopes and transparency-log entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/hex.hpp"

namespace {

// Only the decoded bytes are compared, not the texts, so an input whose spelling differs from what
// the encoder writes still passes as long as it decodes to the same bytes.
template <typename Decode, typename Encode>
void check_round_trip(std::string_view text, Decode decode, Encode encode) {
  auto decoded = decode(text);
  if (!decoded) return;
  auto again = decode(encode(*decoded));
  if (!again || *again != *decoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline::util;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(text, HexDecode, HexEncode);
  check_round_trip(text, Base64Decode, Base64Encode);
  // Raw standard base64 has no padding, so padded output is cut at its first '=': "ab" encodes to
  // "YWI=", which becomes "YWI".
  check_round_trip(text, Base64RawStdDecode, [](std::string_view bytes) {
    std::string encoded = Base64Encode(bytes);
    return encoded.substr(0, encoded.find('='));
  });
  check_round_trip(text, Base64URLDecode,
                   [](std::string_view bytes) { return Base64URLEncode(bytes, false); });
  // The reverse direction: any bytes at all, once encoded, must decode back to exactly themselves.
  if (HexDecode(HexEncode(text)) != std::string(text)) std::abort();
  auto b64 = Base64Decode(Base64Encode(text));
  if (!b64 || *b64 != text) std::abort();
  return 0;
}
