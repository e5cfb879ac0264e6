// Ledger answers are outside input. The first byte picks the answer type, the rest is the body.
// Whatever decodes must encode and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ledger/wire_json.hpp"
#include "ledger/wire_types.hpp"

namespace {

using namespace tessaline::ledger;

// Text that fails to decode is not a finding and returns quietly; a decoded value is encoded with
// EncodeJSON and decoded again, and operator== must hold, so any field the encoder drops or alters
// aborts the run.
template <class T>
void object_round_trip(std::string_view text) {
  auto decoded = DecodeObject<T>(text);
  if (!decoded) return;
  auto again = DecodeObject<T>(EncodeJSON(*decoded));
  if (!again || !(*again == *decoded)) std::abort();
}

// The whole list is decoded once, but each element is round-tripped alone through DecodeObject, so
// list decoding and single-object decoding must agree on what one element holds.
template <class T>
void list_round_trip(std::string_view text) {
  auto decoded = DecodeList<T>(text);
  if (!decoded) return;
  for (const auto& item : *decoded) {
    auto again = DecodeObject<T>(EncodeJSON(item));
    if (!again || !(*again == item)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, and size - 1 would wrap around.
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Every first byte maps to a case: 0x0B gives 11 % 10 = 1, VerifyResult; a remainder of 9 (such
  // as byte 19) falls to the default branch, DeploymentEvent read as one object.
  switch (data[0] % 10) {
    case 0:
      object_round_trip<Attestation>(text);
      break;
    case 1:
      object_round_trip<VerifyResult>(text);
      break;
    case 2:
      object_round_trip<CVEReport>(text);
      break;
    case 3:
      object_round_trip<SBOM>(text);
      break;
    case 4:
      object_round_trip<ComplianceStatus>(text);
      break;
    case 5:
      object_round_trip<Provenance>(text);
      break;
    case 6:
      list_round_trip<Attestation>(text);
      break;
    case 7:
      list_round_trip<DeploymentEvent>(text);
      break;
    case 8:
      list_round_trip<WorkloadStatus>(text);
      break;
    default:
      object_round_trip<DeploymentEvent>(text);
      break;
  }
  return 0;
}
