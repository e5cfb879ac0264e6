// The signature algorithms manifests are signed with, and the digest each one is checked against.
#pragma once

#include <string>
#include <string_view>

#include "json/pieced_text.hpp"
#include "util/error.hpp"
#include "verify/public_key.hpp"

namespace tessaline::verify {

inline constexpr std::string_view k_algorithm_ed25519 = "ed25519";
inline constexpr std::string_view k_algorithm_ecdsa_p256 = "ecdsa-p256-sha256";
inline constexpr std::string_view k_algorithm_ecdsa_p384 = "ecdsa-p384-sha384";
inline constexpr std::string_view k_algorithm_rsa_pss = "rsa-pss-sha256";

// SHA-384 (48 bytes) for "ecdsa-p384-sha384", SHA-256 (32 bytes) for every other name.
bool DigestIsSha256(std::string_view algorithm);
std::string hashForAlgorithm(std::string_view algorithm, std::string_view canonical);
std::string hashForAlgorithm(std::string_view algorithm, const json::PiecedText& canonical);

// Checks `signature` over `digest` (the output of hashForAlgorithm) with `key`:
//   ed25519            plain Ed25519 over the digest bytes themselves
//   ecdsa-p256-sha256  ECDSA P-256, DER signature, the digest being the scheme's hash step
//   ecdsa-p384-sha384  ECDSA P-384, likewise
//   rsa-pss-sha256     RSASSA-PSS, SHA-256 and MGF1-SHA-256, salt length read from the signature
util::Result<void> verifySignatureWithKey(const PublicKey& key, std::string_view algorithm,
                                          std::string_view digest, std::string_view signature);

// Checks a DER ECDSA signature over `digest` with an ECDSA key of any curve.
bool VerifyECDSADigest(const PublicKey& key, std::string_view digest, std::string_view signature);

}  // namespace tessaline::verify
