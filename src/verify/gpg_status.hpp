// Reading what gpg reports on its status descriptor (--status-fd) about a signature check.
#pragma once

#include <string_view>

#include "verify/gpg_verify_result.hpp"

namespace tessaline::verify {

// Reads `status` line by line (split at line feeds); later lines override what earlier ones set:
//   [GNUPG:] GOODSIG <key id> <user id>   valid, key id and user id
//   [GNUPG:] BADSIG ...                   not valid, "bad signature - content was modified"
//   [GNUPG:] NO_PUBKEY <key id>           not valid, key id, "public key <key id> not found"
//   [GNUPG:] VALIDSIG <fpr> <YYYY-MM-DD> <seconds> ...   fingerprint and signing day
//   [GNUPG:] TRUST_<WORD> ...             trust level, the word in lower case
// Only lines that begin with a status keyword count: text inside a line (a user id that spells
// out "[GNUPG:] VALIDSIG <someone else's fingerprint>") sets nothing. A status that reported a bad
// signature is never valid, whatever follows it.
GPGVerifyResult ParseGPGStatus(std::string_view status);

}  // namespace tessaline::verify
