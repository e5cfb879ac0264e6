// The enforcer's decision about one manifest.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "verify/verify_result.hpp"

namespace tessaline::verify {

struct EnforcementResult {
  bool Allowed = false;                              // "allowed"
  bool Signed = false;                               // "signed": the verification outcome was valid
  std::string SignatureType;                         // "signature_type" (omitted when empty)
  std::string SignerIdentity;                        // "signer_identity" (omitted when empty)
  std::string Warning;                               // "warning" (omitted when empty)
  std::string Error;                                 // "error" (omitted when empty)
  std::string Mode;                                  // "mode"
  std::string NodeType;                              // "node_type"
  bool ComplianceViolation = false;                  // "compliance_violation" (omitted when false)
  std::optional<verify::VerifyResult> VerifyResult;  // "verify_result" (omitted when absent)
};

// Members in the order above. The verification outcome is an object with one member per field
// under the field's own name ("Valid", "Type", ..., "ValidSignatures"); its Error is the message
// or null, TSATime an RFC 3339 text.
nlohmann::ordered_json ToJSONObject(const EnforcementResult& result);

}  // namespace tessaline::verify
