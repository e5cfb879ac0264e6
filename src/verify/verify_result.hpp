// The outcome of verifying a manifest, or one of its signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::verify {

struct VerifyResult {
  // The manifest (or, for a per-signature result, this signature) verified.
  bool Valid = false;
  // "keyless", "kms" or "local" (the enforcer adds "cosign" and "gpg").
  std::string Type;
  // Keyless: the claimed subject; KMS and local: the key id.
  std::string Identity;
  // Keyless: the claimed OIDC issuer.
  std::string Issuer;
  std::string KeyID;
  std::string Algorithm;
  // Why the manifest or signature did not verify; absent when valid.
  std::optional<util::Error> Error;
  // A keyless signature verified completely.
  bool Timestamp = false;
  // The signature's RFC 3161 time-stamp verified; TSATime is then the record's own time.
  bool TSAVerified = false;
  util::Timestamp TSATime;
  // The transparency-log entry verified.
  bool RekorVerified = false;
  // The verified entry's log index, or the index the signature claims.
  int64_t RekorLogIndex = 0;
  int SignaturesChecked = 0;
  int ValidSignatures = 0;
};

}  // namespace tessaline::verify
