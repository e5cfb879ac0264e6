/*
 * Seal draws a fresh ephemeral private key and runs X25519 against the recipient's key. It hashes
 * the shared secret with SHA-256 into the XChaCha20-Poly1305 key and encrypts under a random
 * nonce. Open repeats the exchange from the recipient's private key and the stored ephemeral
 * public key, then decrypts. Secret intermediate values live in SecureBytes, and errors gain a
 * context prefix through wrap.
 */
#include "secrets/sealing.hpp"

#include <sodium.h>

#include <cstring>

#include "util/sha256.hpp"

namespace tessaline::secrets {
namespace {

// Ties the size constants to libsodium's, so every buffer sized with k_key_size, k_nonce_size or
// k_tag_size matches what the calls read or write; a mismatch stops the build.
static_assert(crypto_scalarmult_BYTES == k_key_size && crypto_scalarmult_SCALARBYTES == k_key_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == k_key_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == k_nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == k_tag_size);

constexpr std::string_view k_exchange = "X25519 key exchange";
constexpr std::string_view k_open = "decryption failed (wrong key or corrupted data)";

template <typename T>
util::Result<T> wrap(util::Result<T> result, std::string_view context) {
  // Prefixes the error with the context, for example "X25519 key exchange: bad point length: 31,
  // expected 32"; a success passes through unchanged.
  if (!result) return util::Fail(util::Wrap(std::move(result).error(), context));
  return result;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// X25519(private_key, public_key). libsodium refuses low-order points and an all-zero result;
// the zero check is repeated here so the refusal does not rest on one implementation detail.
util::Result<SecureBytes> shared_secret(const unsigned char* private_key,
                                        std::string_view public_key) {
  // Checked before the call because crypto_scalarmult reads exactly 32 bytes from the pointer.
  if (public_key.size() != k_key_size) {
    return util::Failf("bad point length: {}, expected {}", public_key.size(), k_key_size);
  }
  SecureBytes shared(k_key_size);
  if (crypto_scalarmult(shared.data(), private_key, bytes(public_key)) != 0 ||
      sodium_is_zero(shared.data(), shared.size()) == 1) {
    return util::Failf("bad input point: low order point");
  }
  return shared;
}

// SHA-256 of the shared secret: the AEAD key.
SecureBytes aead_key(const SecureBytes& shared) {
  util::Sha256 hash;
  hash.update(shared.data(), shared.size());
  std::string digest = hash.digest();
  SecureBytes key(k_key_size);
  std::memcpy(key.data(), digest.data(), k_key_size);
  // The digest's copy in an ordinary string is wiped, leaving the key only in SecureBytes.
  sodium_memzero(digest.data(), digest.size());
  return key;
}

}  // namespace

std::string PublicKeyOf(const SecureBytes& private_key) {
  std::string public_key(k_key_size, '\0');
  // Fails only for a scalar that clamps to zero, which clamping rules out.
  (void)crypto_scalarmult_base(reinterpret_cast<unsigned char*>(public_key.data()),
                               private_key.data());
  return public_key;
}

util::Result<SealedValue> Seal(std::string_view recipient_public_key, std::string_view value) {
  SecureBytes ephemeral_private(k_key_size);
  randombytes_buf(ephemeral_private.data(), ephemeral_private.size());
  SealedValue sealed;
  // Only the ephemeral public key goes into the result; the private half stays in SecureBytes.
  sealed.ephemeral_public_key = PublicKeyOf(ephemeral_private);
  TRY_ASSIGN(SecureBytes shared,
             wrap(shared_secret(ephemeral_private.data(), recipient_public_key), k_exchange));
  const SecureBytes key = aead_key(shared);

  sealed.nonce.assign(k_nonce_size, '\0');
  randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
  // Room for the value plus the 16-byte tag, so a 5-byte value gives 21 bytes; resizing to the
  // written count keeps the size exact.
  sealed.ciphertext.assign(value.size() + k_tag_size, '\0');
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(sealed.ciphertext.data()), &written, bytes(value),
      value.size(), nullptr, 0, nullptr, bytes(sealed.nonce), key.data());
  sealed.ciphertext.resize(written);
  return sealed;
}

util::Result<SecureBytes> Open(const SecureBytes& private_key,
                               std::string_view ephemeral_public_key, std::string_view nonce,
                               std::string_view ciphertext) {
  // The exchange runs before the nonce and length checks, so a bad ephemeral key is reported as a
  // key-exchange error even when the nonce is also wrong.
  TRY_ASSIGN(SecureBytes shared,
             wrap(shared_secret(private_key.data(), ephemeral_public_key), k_exchange));
  const SecureBytes key = aead_key(shared);
  if (nonce.size() != k_nonce_size) {
    return util::Fail(util::Wrap(
        util::Errorf("bad nonce length: {}, expected {}", nonce.size(), k_nonce_size), k_open));
  }
  // Anything shorter than the tag cannot authenticate; refusing it here also keeps the size
  // subtraction below from wrapping around.
  if (ciphertext.size() < k_tag_size) {
    return util::Fail(util::Wrap(util::Errorf("message authentication failed"), k_open));
  }
  SecureBytes plaintext(ciphertext.size() - k_tag_size);
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &opened, nullptr,
                                                 bytes(ciphertext), ciphertext.size(), nullptr, 0,
                                                 bytes(nonce), key.data()) != 0) {
    return util::Fail(util::Wrap(util::Errorf("message authentication failed"), k_open));
  }
  plaintext.truncate(static_cast<size_t>(opened));
  return plaintext;
}

}  // namespace tessaline::secrets
