// RFC 3161 time-stamp tokens: the CMS signature and the signer's chain to configured anchors, and
// the message imprint against a manifest digest.
#pragma once

#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"
#include "verify/certificate.hpp"

namespace tessaline::verify {

// Verifies the DER TimeStampToken `token` (a whole TimeStampResp is accepted too) over `digest`
// and returns the generation time it states. The signer's chain is validated at that time with
// `anchors` as the only trust anchors (any of them may end the chain); the signer certificate
// is taken from the token or from the anchors. The imprint must use SHA-256 (an unrecognised
// algorithm is not refused) and equal `digest` or, when 32 bytes long, SHA-256(`digest`).
util::Result<util::Timestamp> VerifyTimestampToken(std::string_view token,
                                                   const std::vector<Certificate>& anchors,
                                                   std::string_view digest);

}  // namespace tessaline::verify
