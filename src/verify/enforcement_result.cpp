/*
 * Serializes an enforcement decision to ordered JSON, with the nested verification outcome written
 * under its field names.
 */
#include "verify/enforcement_result.hpp"

#include "util/time.hpp"

namespace tessaline::verify {
namespace {

// Unlike the outer object, every field is written whether empty or not.
nlohmann::ordered_json verify_result_json(const VerifyResult& result) {
  nlohmann::ordered_json json;
  json["Valid"] = result.Valid;
  json["Type"] = result.Type;
  json["Identity"] = result.Identity;
  json["Issuer"] = result.Issuer;
  json["KeyID"] = result.KeyID;
  json["Algorithm"] = result.Algorithm;
  // Both arms are ordered_json so the conditional has one type, and a missing error becomes null
  // rather than being omitted.
  json["Error"] = result.Error ? nlohmann::ordered_json(result.Error->message()) : nullptr;
  json["Timestamp"] = result.Timestamp;
  json["TSAVerified"] = result.TSAVerified;
  // The TSA time is always formatted, even when TSAVerified is false.
  json["TSATime"] = util::FormatRFC3339Nano(result.TSATime);
  json["RekorVerified"] = result.RekorVerified;
  json["RekorLogIndex"] = result.RekorLogIndex;
  json["SignaturesChecked"] = result.SignaturesChecked;
  json["ValidSignatures"] = result.ValidSignatures;
  return json;
}

}  // namespace

nlohmann::ordered_json ToJSONObject(const EnforcementResult& result) {
  nlohmann::ordered_json json;
  json["allowed"] = result.Allowed;
  json["signed"] = result.Signed;
  if (!result.SignatureType.empty()) json["signature_type"] = result.SignatureType;
  if (!result.SignerIdentity.empty()) json["signer_identity"] = result.SignerIdentity;
  if (!result.Warning.empty()) json["warning"] = result.Warning;
  if (!result.Error.empty()) json["error"] = result.Error;
  json["mode"] = result.Mode;
  json["node_type"] = result.NodeType;
  // Written only when true, so an absent member means no violation.
  if (result.ComplianceViolation) json["compliance_violation"] = true;
  // The nested object is present only when a verification outcome was recorded.
  if (result.VerifyResult) json["verify_result"] = verify_result_json(*result.VerifyResult);
  return json;
}

}  // namespace tessaline::verify
