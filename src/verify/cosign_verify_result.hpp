// The outcome of checking one cosign signature with the cosign tool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace tessaline::verify {

struct CosignVerifyResult {
  bool Valid = false;                // "valid"
  std::string Method;                // "method": "key" or "keyless"
  std::string KeyRef;                // "key_ref" (omitted when empty): the signature's key id
  std::string Identity;              // "identity" (omitted when empty)
  std::string Issuer;                // "issuer" (omitted when empty)
  bool IsTrusted = false;            // "is_trusted"
  std::optional<util::Error> Error;  // "error" (omitted when absent)
};

nlohmann::ordered_json ToJSONObject(const CosignVerifyResult& result);

}  // namespace tessaline::verify
