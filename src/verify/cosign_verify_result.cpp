/*
 * Builds the JSON object of a cosign result in the struct's order. valid, method and is_trusted
 * always appear; the string members appear only when non-empty.
 */
#include "verify/cosign_verify_result.hpp"

namespace tessaline::verify {

nlohmann::ordered_json ToJSONObject(const CosignVerifyResult& result) {
  nlohmann::ordered_json json;
  json["valid"] = result.Valid;
  json["method"] = result.Method;
  if (!result.KeyRef.empty()) json["key_ref"] = result.KeyRef;
  if (!result.Identity.empty()) json["identity"] = result.Identity;
  if (!result.Issuer.empty()) json["issuer"] = result.Issuer;
  json["is_trusted"] = result.IsTrusted;
  if (result.Error) json["error"] = result.Error->message();
  return json;
}

}  // namespace tessaline::verify
