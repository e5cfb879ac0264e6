/*
 * Loads a PEM private key and signs digests with it for the packer. SigningKey::Load reads the
 * file with a limit of 1 << 20 bytes and hands it to FromPEM, which parses the key without ever
 * prompting for a passphrase. FromPEM then maps the key type to one of the verifier's algorithm
 * names and derives the public key and its SHA-256 fingerprint through the verify library,
 * refusing the key if any step fails. sign_digest then signs bytes that are already hashed, using
 * the parameters that the stored algorithm name implies.
 */
#include "pack/signing_key.hpp"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "util/fs.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::pack {
namespace {

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Never prompts: an encrypted key is refused, and the callback notes that it was asked.
int refuse_passphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // A negative return makes the PEM read fail instead of going on without a passphrase.
  return -1;
}

util::Result<std::string> algorithm_of(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519:
      return std::string(verify::k_algorithm_ed25519);
    case EVP_PKEY_RSA:
    // Plain RSA keys map to RSA-PSS as well; sign_digest sets PSS padding for that name, so it
    // produces no PKCS#1 v1.5 signature.
    case EVP_PKEY_RSA_PSS:
      return std::string(verify::k_algorithm_rsa_pss);
    case EVP_PKEY_EC: {
      char group[80] = {};
      size_t length = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                         &length) != 1) {
        return util::Failf("ECDSA key without a named curve");
      }
      // Only P-256 and P-384 map to algorithm names; any other named curve is refused with its
      // group name in the message.
      const int nid = OBJ_txt2nid(group);
      if (nid == NID_X9_62_prime256v1) return std::string(verify::k_algorithm_ecdsa_p256);
      if (nid == NID_secp384r1) return std::string(verify::k_algorithm_ecdsa_p384);
      return util::Failf("ECDSA curve {} is not supported (use P-256 or P-384)", group);
    }
    default: {
      const char* name = EVP_PKEY_get0_type_name(key);
      return util::Failf("{} keys are not supported (use Ed25519, ECDSA P-256 or P-384, or RSA)",
                         name != nullptr ? name : "this kind of");
    }
  }
}

util::Result<verify::PublicKey> public_half(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // i2d_PUBKEY allocates the DER buffer because der starts null; it is freed once parsing has
  // finished, whether or not parsing succeeded.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0)
    return util::Failf("cannot encode the public key: {}", verify::OpenSSLErrorText());
  auto parsed = verify::ParsePKIXPublicKey(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return parsed;
}

}  // namespace

util::Result<SigningKey> SigningKey::Load(const std::string& path) {
  auto pem = util::ReadFile(path, 1 << 20);
  if (!pem) return util::Fail(util::Wrap(std::move(pem).error(), "failed to read key " + path));
  return FromPEM(*pem, path);
}

util::Result<SigningKey> SigningKey::FromPEM(std::string_view pem, const std::string& name) {
  // The memory BIO reads the caller's buffer in place; pem outlives it, because bio is destroyed
  // when this function returns.
  verify::BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return util::Failf("failed to read key {}: {}", name, verify::OpenSSLErrorText());
  bool asked_passphrase = false;
  // Clears stale errors so that OpenSSLErrorText reports only what this parse left behind.
  ERR_clear_error();
  verify::EVPPKeyPtr key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, &asked_passphrase));
  if (!key) {
    std::string reason = verify::OpenSSLErrorText();
    // A passphrase request replaces the OpenSSL text; otherwise a public-key or certificate marker
    // anywhere in the text explains the failure.
    if (asked_passphrase) {
      reason = "the key is encrypted; give an unencrypted PEM key";
    } else if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos ||
               pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
      reason = "the file holds a public key or certificate, not a private key";
    }
    return util::Failf("failed to parse private key {}: {}", name, reason);
  }
  auto algorithm = algorithm_of(key.get());
  if (!algorithm) {
    return util::Fail(util::Wrap(std::move(algorithm).error(), "unsupported key " + name));
  }
  auto public_key = public_half(key.get());
  if (!public_key) {
    return util::Fail(util::Wrap(std::move(public_key).error(), "unsupported key " + name));
  }
  auto fingerprint = verify::publicKeyFingerprintSHA256(*public_key);
  if (!fingerprint) {
    return util::Fail(util::Wrap(std::move(fingerprint).error(), "unsupported key " + name));
  }
  // Fields are set only after every step has succeeded, so a SigningKey returned from here carries
  // a key, an algorithm, a public key and a fingerprint.
  SigningKey result;
  result.m_key = std::move(key);
  result.m_algorithm = std::move(*algorithm);
  result.m_public = std::move(*public_key);
  result.m_fingerprint = std::move(*fingerprint);
  return result;
}

util::Result<std::string> SigningKey::sign_digest(std::string_view digest) const {
  auto fail = [](const char* step) {
    return util::Failf("failed to sign: {}: {}", step, verify::OpenSSLErrorText());
  };
  // Ed25519 signs in one shot with no digest type: EVP_DigestSign runs over the digest bytes,
  // first with a null buffer to learn the length, then to sign.
  if (m_algorithm == verify::k_algorithm_ed25519) {
    verify::EVPMDCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, bytes(digest), digest.size()) != 1) {
      return fail("Ed25519");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(digest), digest.size()) != 1) {
      return fail("Ed25519");
    }
    signature.resize(length);
    return signature;
  }
  verify::EVPPKeyCtxPtr ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return fail("init");
  // The input is already hashed, so this only tells the signer the digest type: SHA-384 for P-384,
  // SHA-256 for P-256 and RSA-PSS.
  const EVP_MD* md = m_algorithm == verify::k_algorithm_ecdsa_p384 ? EVP_sha384() : EVP_sha256();
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return fail("digest");
  // PSS uses MGF1 with SHA-256 and a salt as long as the digest.
  if (m_algorithm == verify::k_algorithm_rsa_pss &&
      (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return fail("RSA-PSS parameters");
  }
  size_t length = 0;
  // The first call with a null buffer gives the maximum length; the second may write fewer bytes,
  // since ECDSA signatures vary in length, hence the resize.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &length, bytes(digest), digest.size()) != 1) {
    return fail("size");
  }
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    bytes(digest), digest.size()) != 1) {
    return fail("sign");
  }
  signature.resize(length);
  return signature;
}

}  // namespace tessaline::pack
