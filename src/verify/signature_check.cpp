/*
 * Checks manifest signatures with OpenSSL. hashForAlgorithm turns the canonical bytes into the
 * digest that the algorithm name calls for. verifySignatureWithKey dispatches on the same name and
 * confirms the key type, and the curve for ECDSA, before passing digest and signature to an EVP
 * verify routine. Each verify helper clears the OpenSSL error queue after its attempt, so a failed
 * check leaves no errors behind for later calls. Callers must hash with the same algorithm name
 * they later verify with, or the digest length and the scheme will disagree.
 */
#include "verify/signature_check.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>

namespace tessaline::verify {

namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Ed25519 runs in its one-shot form: no digest type is given to the init, and the bytes passed as
// `message` are signed as they stand. Here those bytes are the digest from hashForAlgorithm.
bool verify_ed25519(const PublicKey& key, std::string_view message, std::string_view signature) {
  EVPMDCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                                   message.size()) == 1;
  ERR_clear_error();
  return ok;
}

// The padding, hash and MGF1 choices must match the signer's. With RSA_PSS_SALTLEN_AUTO the salt
// length is recovered from the signature rather than fixed in advance.
bool verify_rsa_pss(const PublicKey& key, std::string_view digest, std::string_view signature) {
  EVPPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_AUTO) == 1 &&
                  EVP_PKEY_verify(ctx.get(), bytes(signature), signature.size(), bytes(digest),
                                  digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace

bool DigestIsSha256(std::string_view algorithm) { return algorithm != k_algorithm_ecdsa_p384; }

// Feeds the pieces to one digest context in order, so the result equals hashing their
// concatenation. The first failing step leaves `ok` false, and the remaining updates are skipped.
std::string hashForAlgorithm(std::string_view algorithm, const json::PiecedText& canonical) {
  const EVP_MD* md = DigestIsSha256(algorithm) ? EVP_sha256() : EVP_sha384();
  EVPMDCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  canonical.for_each_piece([&](std::string_view piece) {
    ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  });
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &length) == 1;
  // Out of memory only; an empty digest matches no signature.
  if (!ok) length = 0;
  return std::string(reinterpret_cast<char*>(out), length);
}

// Picks the hash the same way as the pieced overload, but hashes the whole view in one call.
std::string hashForAlgorithm(std::string_view algorithm, std::string_view canonical) {
  const EVP_MD* md = DigestIsSha256(algorithm) ? EVP_sha256() : EVP_sha384();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(canonical.data(), canonical.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

// No padding or digest type is set, because for EC keys EVP_PKEY_verify takes the prehashed digest
// and a DER signature on whatever curve the key has. The curve is checked by
// verifySignatureWithKey, not here.
bool VerifyECDSADigest(const PublicKey& key, std::string_view digest, std::string_view signature) {
  EVPPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), bytes(signature), signature.size(), bytes(digest),
                                  digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

util::Result<void> verifySignatureWithKey(const PublicKey& key, std::string_view algorithm,
                                          std::string_view digest, std::string_view signature) {
  if (algorithm == k_algorithm_ed25519) {
    if (!key.is_ed25519()) return util::Failf("key is not Ed25519");
    if (!verify_ed25519(key, digest, signature)) return util::Failf("Ed25519 verification failed");
    return {};
  }
  if (algorithm == k_algorithm_ecdsa_p256 || algorithm == k_algorithm_ecdsa_p384) {
    if (!key.is_ecdsa()) return util::Failf("key is not ECDSA");
    const bool p256 = algorithm == k_algorithm_ecdsa_p256;
    // The key's curve must match the algorithm name, so a P-256 key under "ecdsa-p384-sha384" is
    // refused before any signature math runs.
    if (key.curve_name() != (p256 ? "P-256" : "P-384")) {
      return util::Failf("key is not {}", p256 ? "P-256" : "P-384");
    }
    if (!VerifyECDSADigest(key, digest, signature)) {
      return util::Failf("ECDSA verification failed");
    }
    return {};
  }
  if (algorithm == k_algorithm_rsa_pss) {
    if (!key.is_rsa()) return util::Failf("key is not RSA");
    if (!verify_rsa_pss(key, digest, signature)) {
      return util::Failf("RSA-PSS verification failed: rsa: verification error");
    }
    return {};
  }
  // Any name other than the four constants ends here, without looking at the key.
  return util::Failf("unsupported algorithm: {}", algorithm);
}

}  // namespace tessaline::verify
