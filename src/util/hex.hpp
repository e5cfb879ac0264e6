// Hexadecimal and base64 text forms of bytes. Decoding errors read like Go's encoders:
// "encoding/hex: invalid byte: U+0067 'g'", "illegal base64 data at input byte 4".
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view data);
// Either letter case; an odd length fails with "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view text);
// True when every character is a hexadecimal digit of either case (true for the empty text).
bool IsHex(std::string_view text);
// True when every character is 0-9 or a-f (true for the empty text).
bool IsLowerHex(std::string_view text);

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view data);
// Standard alphabet; padding required. Line feeds and carriage returns are skipped.
Result<std::string> Base64Decode(std::string_view text);
// Standard alphabet without padding ("=" is an error).
Result<std::string> Base64RawStdDecode(std::string_view text);
// URL alphabet ("-" and "_"), padded unless `pad` is false.
std::string Base64URLEncode(std::string_view data, bool pad = true);
// URL alphabet; padding optional: a text holding "=" must be padded correctly, one without any
// is read unpadded.
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace tessaline::util
