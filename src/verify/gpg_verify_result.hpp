// The outcome of checking one detached OpenPGP signature with gpg.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::verify {

struct GPGVerifyResult {
  bool Valid = false;                // "valid"
  std::string KeyID;                 // "keyid": the signer's long key id, upper-case hex
  std::string Fingerprint;           // "fingerprint": the signing key's fingerprint
  std::string UserID;                // "user_id"
  std::string TrustLevel;            // "trust_level": gpg's TRUST_ word in lower case ("ultimate")
  util::Timestamp SignedAt;          // "signed_at": the signature's creation day
  bool IsTrusted = false;            // "is_trusted": the signer is on the verifier's trusted list
  std::optional<util::Error> Error;  // "error" (omitted when absent)
};

// Members in the order above; times in RFC 3339, the error as its message.
nlohmann::ordered_json ToJSONObject(const GPGVerifyResult& result);

}  // namespace tessaline::verify
