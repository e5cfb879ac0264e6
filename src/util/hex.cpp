#include "util/hex.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "util/unicode_print.hpp"
#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

constexpr char k_std_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char k_url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t k_invalid = 0xFF;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's %#U of the byte taken as a code point: "U+0067 'g'", or "U+0000" when not printable.
Error invalid_hex_byte(unsigned char byte) {
  std::string text = fmt::format("encoding/hex: invalid byte: U+{:04X}", byte);
  if (IsPrint(byte)) {
    text += " '";
    AppendRune(text, byte);
    text += "'";
  }
  return Error(std::move(text));
}

struct Base64Alphabet {
  const char* encode;
  std::array<uint8_t, 256> decode;
  bool padded;
};

Base64Alphabet make_alphabet(const char* encode, bool padded) {
  Base64Alphabet alphabet{encode, {}, padded};
  alphabet.decode.fill(k_invalid);
  for (uint8_t i = 0; i < 64; ++i) alphabet.decode[static_cast<unsigned char>(encode[i])] = i;
  return alphabet;
}

const Base64Alphabet& std_padded() {
  static const Base64Alphabet alphabet = make_alphabet(k_std_alphabet, true);
  return alphabet;
}
const Base64Alphabet& std_raw() {
  static const Base64Alphabet alphabet = make_alphabet(k_std_alphabet, false);
  return alphabet;
}
const Base64Alphabet& url_padded() {
  static const Base64Alphabet alphabet = make_alphabet(k_url_alphabet, true);
  return alphabet;
}
const Base64Alphabet& url_raw() {
  static const Base64Alphabet alphabet = make_alphabet(k_url_alphabet, false);
  return alphabet;
}

Error corrupt_input(size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

// libsodium writes the text and its terminating NUL; the NUL is dropped.
std::string encode(std::string_view data, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), variant);
  out.resize(out.size() - 1);
  return out;
}

bool is_newline(char c) { return c == '\n' || c == '\r'; }

// Decodes quantum by quantum the way Go's encoding/base64 does, so that the byte offset named in
// an error is the same: line breaks are skipped anywhere, padding may only end the text, and the
// unused low bits of the last quantum are not checked.
//
// Decoding stays our own where encoding and hex do not: libsodium's decoder refuses a last
// quantum whose unused bits are not zero ("Zh=="), which these texts accept, and where it stops on
// bad input is not the offset the error names ("AA=A" stops at 3, the error names 2; an unpadded
// tail "Zm8" stops at 3, the error names the start of the quantum, 0).
Result<std::string> decode(std::string_view src, const Base64Alphabet& alphabet) {
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  for (;;) {
    uint8_t quantum[4] = {0, 0, 0, 0};
    size_t length = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        if (j == 1 || alphabet.padded) return Fail(corrupt_input(si - j));
        length = j;
        end = true;
        break;
      }
      char in = src[si++];
      uint8_t value = alphabet.decode[static_cast<unsigned char>(in)];
      if (value != k_invalid) {
        quantum[j] = value;
        continue;
      }
      if (is_newline(in)) {
        --j;
        continue;
      }
      if (in != '=' || !alphabet.padded) return Fail(corrupt_input(si - 1));
      // Padding: it ends the text.
      if (j < 2) return Fail(corrupt_input(si - 1));
      if (j == 2) {
        // "==" is expected; the first "=" has been read.
        while (si < src.size() && is_newline(src[si])) ++si;
        if (si == src.size()) return Fail(corrupt_input(src.size()));
        if (src[si] != '=') return Fail(corrupt_input(si - 1));
        ++si;
      }
      while (si < src.size() && is_newline(src[si])) ++si;
      if (si < src.size()) return Fail(corrupt_input(si));
      length = j;
      end = true;
      break;
    }
    uint32_t v = static_cast<uint32_t>(quantum[0]) << 18 | static_cast<uint32_t>(quantum[1]) << 12 |
                 static_cast<uint32_t>(quantum[2]) << 6 | quantum[3];
    out.push_back(static_cast<char>(v >> 16));
    if (length >= 3) out.push_back(static_cast<char>(v >> 8));
    if (length == 4) out.push_back(static_cast<char>(v));
    if (end) return out;
  }
}

}  // namespace

std::string HexEncode(std::string_view data) {
  std::string out(data.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  out.resize(out.size() - 1);
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out((text.size() + 1) / 2, '\0');
  size_t length = 0;
  const char* end = nullptr;
  const int failed = sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                    text.data(), text.size(), nullptr, &length, &end);
  const size_t stop = static_cast<size_t>(end - text.data());
  // libsodium stops at the first character that is not a digit. Stopping between pairs, it
  // reports success and points at that character; stopping inside a pair, it fails and points at
  // the pair's first digit, so the bad one is the next, unless the text simply ended there (an odd
  // length). A bad character is named before an odd length, as the bytes are read in order.
  if (failed == 0 && stop < text.size()) {
    return Fail(invalid_hex_byte(static_cast<unsigned char>(text[stop])));
  }
  if (failed != 0) {
    if (stop + 1 < text.size()) {
      return Fail(invalid_hex_byte(static_cast<unsigned char>(text[stop + 1])));
    }
    return Fail(Error("encoding/hex: odd length hex string"));
  }
  out.resize(length);
  return out;
}

bool IsHex(std::string_view text) {
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Base64Encode(std::string_view data) {
  return encode(data, sodium_base64_VARIANT_ORIGINAL);
}

Result<std::string> Base64Decode(std::string_view text) { return decode(text, std_padded()); }

Result<std::string> Base64RawStdDecode(std::string_view text) { return decode(text, std_raw()); }

std::string Base64URLEncode(std::string_view data, bool pad) {
  return encode(data,
                pad ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::string> Base64URLDecode(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return decode(text, url_padded());
  return decode(text, url_raw());
}

}  // namespace tessaline::util
