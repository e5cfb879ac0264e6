// Envelope files: any bytes must give an envelope or an error, never a crash. A decoded envelope
// is written again and must read back the same, and its members go through the same decoding and
// opening a store applies, which must fail cleanly (the fuzzer does not know the key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "secrets/envelope.hpp"
#include "secrets/sealing.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline;
  static const bool initialised = secrets::InitSodium().has_value();
  if (!initialised) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = secrets::DecodeEnvelope(text);
  if (!envelope) return 0;

  // The writer replaces invalid UTF-8, so only valid texts must come back unchanged.
  if (util::IsValidUTF8(envelope->Name) && util::IsValidUTF8(envelope->Algorithm) &&
      util::IsValidUTF8(envelope->PublicKey) && util::IsValidUTF8(envelope->Nonce) &&
      util::IsValidUTF8(envelope->Ciphertext)) {
    auto again = secrets::DecodeEnvelope(secrets::EncodeEnvelope(*envelope));
    if (!again || again->Version != envelope->Version || again->Name != envelope->Name ||
        again->Algorithm != envelope->Algorithm || again->PublicKey != envelope->PublicKey ||
        again->Nonce != envelope->Nonce || again->Ciphertext != envelope->Ciphertext ||
        again->CreatedAt != envelope->CreatedAt) {
      std::abort();
    }
  }

  auto ephemeral = util::HexDecode(envelope->PublicKey);
  auto nonce = util::HexDecode(envelope->Nonce);
  auto ciphertext = util::HexDecode(envelope->Ciphertext);
  if (!ephemeral || !nonce || !ciphertext) return 0;
  static const secrets::SecureBytes key = [] {
    secrets::SecureBytes bytes(secrets::k_key_size);
    bytes.data()[0] = 1;
    return bytes;
  }();
  auto opened = secrets::Open(key, *ephemeral, *nonce, *ciphertext);
  if (opened && opened->size() + secrets::k_tag_size != ciphertext->size()) std::abort();
  return 0;
}
