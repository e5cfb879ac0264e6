#include "util/hex.hpp"

#include <array>
#include <cstdint>

#include "util/unicode_print.hpp"
#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";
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

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto byte = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    out.push_back(alphabet[v >> 6 & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(alphabet[v >> 18 & 0x3F]);
  out.push_back(alphabet[v >> 12 & 0x3F]);
  if (rest == 2) {
    out.push_back(alphabet[v >> 6 & 0x3F]);
    if (pad) out.push_back('=');
  } else if (pad) {
    out.append("==");
  }
  return out;
}

bool is_newline(char c) { return c == '\n' || c == '\r'; }

// Decodes quantum by quantum the way Go's encoding/base64 does, so that the byte offset named in
// an error is the same: line breaks are skipped anywhere, padding may only end the text, and the
// unused low bits of the last quantum are not checked.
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
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(k_hex_digits[b >> 4]);
    out.push_back(k_hex_digits[b & 0x0F]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 1;
  for (; i < text.size(); i += 2) {
    int high = hex_value(text[i - 1]);
    int low = hex_value(text[i]);
    if (high < 0) return Fail(invalid_hex_byte(static_cast<unsigned char>(text[i - 1])));
    if (low < 0) return Fail(invalid_hex_byte(static_cast<unsigned char>(text[i])));
    out.push_back(static_cast<char>(high << 4 | low));
  }
  if (text.size() % 2 == 1) {
    // A bad last character is reported before the odd length.
    if (hex_value(text[i - 1]) < 0) {
      return Fail(invalid_hex_byte(static_cast<unsigned char>(text[i - 1])));
    }
    return Fail(Error("encoding/hex: odd length hex string"));
  }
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

std::string Base64Encode(std::string_view data) { return encode(data, k_std_alphabet, true); }

Result<std::string> Base64Decode(std::string_view text) { return decode(text, std_padded()); }

Result<std::string> Base64RawStdDecode(std::string_view text) { return decode(text, std_raw()); }

std::string Base64URLEncode(std::string_view data, bool pad) {
  return encode(data, k_url_alphabet, pad);
}

Result<std::string> Base64URLDecode(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return decode(text, url_padded());
  return decode(text, url_raw());
}

}  // namespace tessaline::util
