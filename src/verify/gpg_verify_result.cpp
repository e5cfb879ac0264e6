/*
 * Converts a GPG check result into a JSON object for reports.
 */
#include "verify/gpg_verify_result.hpp"

namespace tessaline::verify {

nlohmann::ordered_json ToJSONObject(const GPGVerifyResult& result) {
  nlohmann::ordered_json json;
  json["valid"] = result.Valid;
  json["keyid"] = result.KeyID;
  json["fingerprint"] = result.Fingerprint;
  json["user_id"] = result.UserID;
  json["trust_level"] = result.TrustLevel;
  // Written even when no VALIDSIG line set SignedAt, so every key except "error" is always
  // present.
  json["signed_at"] = util::FormatRFC3339Nano(result.SignedAt);
  json["is_trusted"] = result.IsTrusted;
  if (result.Error) json["error"] = result.Error->message();
  return json;
}

}  // namespace tessaline::verify
