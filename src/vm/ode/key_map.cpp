/*
 * Turns raw terminal input bytes into KeyPress values. KeysForInput scans left to right. At each
 * ESC it tries sequence_at, which recognises SS3 (ESC O x) and CSI (ESC [ parameters, final byte).
 * On a match it emits one named key and skips the whole sequence. Every other byte, including an
 * ESC that matches nothing, goes through KeyForByte on its own. CSI parameters are read into at
 * most two numbers: the first picks a '~' key or must be 1 for a letter key, and the second
 * carries xterm modifiers.
 */
#include "vm/ode/key_map.hpp"

#include <optional>

namespace tessaline::vm::ode {

namespace {

// A byte as the character U+0000-U+00FF in UTF-8.
std::string latin1(uint8_t byte) {
  // Bytes 0x80-0xFF become two UTF-8 bytes. For example, 0xE9 becomes 0xC3 (0xC0 | 3) followed by
  // 0xA9 (0x80 | 0x29).
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xc0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3f))};
}

KeyPress named(const char* name) { return KeyPress{name, name, {}}; }

// xterm's modifier parameter: 1 + Shift(1) + Alt(2) + Control(4) + Meta(8).
std::vector<std::string> modifiers_of(int parameter) {
  std::vector<std::string> out;
  // Parameter 1 means no modifiers, and 16 sets all four bits. For example, 6 gives bits 5, which
  // is Control and Shift.
  if (parameter < 2 || parameter > 16) return out;
  const int bits = parameter - 1;
  if (bits & 4) out.emplace_back("Control");
  if (bits & 2) out.emplace_back("Alt");
  if (bits & 1) out.emplace_back("Shift");
  if (bits & 8) out.emplace_back("Meta");
  return out;
}

const char* final_key(char final) {
  switch (final) {
    case 'A':
      return "ArrowUp";
    case 'B':
      return "ArrowDown";
    case 'C':
      return "ArrowRight";
    case 'D':
      return "ArrowLeft";
    case 'H':
      return "Home";
    case 'F':
      return "End";
    case 'P':
      return "F1";
    case 'Q':
      return "F2";
    case 'R':
      return "F3";
    case 'S':
      return "F4";
    default:
      return nullptr;
  }
}

const char* tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return "Home";
    case 2:
      return "Insert";
    case 3:
      return "Delete";
    case 4:
    case 8:
      return "End";
    case 5:
      return "PageUp";
    case 6:
      return "PageDown";
    case 11:
      return "F1";
    case 12:
      return "F2";
    case 13:
      return "F3";
    case 14:
      return "F4";
    case 15:
      return "F5";
    case 17:
      return "F6";
    case 18:
      return "F7";
    case 19:
      return "F8";
    case 20:
      return "F9";
    case 21:
      return "F10";
    case 23:
      return "F11";
    case 24:
      return "F12";
    default:
      return nullptr;
  }
}

struct Sequence {
  KeyPress key;
  size_t length;
};

// The sequence at the start of `bytes` (which begins with ESC), when it is one we know.
std::optional<Sequence> sequence_at(std::string_view bytes) {
  // A lone ESC, or "ESC [" at the end of a read, is too short to be a sequence, so it falls back
  // to the Escape key.
  if (bytes.size() < 3) return std::nullopt;
  if (bytes[1] == 'O') {
    // SS3: application-mode cursor keys, Home/End and F1-F4.
    const char* name = final_key(bytes[2]);
    if (name == nullptr) return std::nullopt;
    return Sequence{named(name), 3};
  }
  if (bytes[1] != '[') return std::nullopt;
  // CSI: parameters (digits and ';'), then one final byte. Short, so bounded.
  int params[2] = {0, 0};
  int count = 0;
  bool digits = false;
  // The scan stops at index 16. A sequence with no final byte by then is not recognised.
  for (size_t i = 2; i < bytes.size() && i < 16; ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      // A third number is rejected, because only two parameters fit in params.
      if (count >= 2) return std::nullopt;
      params[count] = params[count] * 10 + (c - '0');
      // The 999 cap keeps the running decimal value from overflowing on long digit runs.
      if (params[count] > 999) return std::nullopt;
      digits = true;
      continue;
    }
    if (c == ';') {
      if (++count >= 2) return std::nullopt;
      digits = false;
      continue;
    }
    // This turns count into the number of parameters. "ESC [ A" gives 0, "ESC [ 5 ~" gives 1, and
    // "ESC [ 1 ; 5 A" gives 2.
    if (digits || count > 0) ++count;
    const char* name = c == '~' ? tilde_key(params[0]) : final_key(c);
    if (name == nullptr) return std::nullopt;
    // "ESC [ 1 ; 5 A": the first parameter is 1 for the letter keys, the second the modifiers.
    if (c != '~' && count > 0 && params[0] != 1) return std::nullopt;
    // With a '~' final, the second parameter is a modifier too. "ESC [ 3 ; 5 ~" gives Delete with
    // Control.
    KeyPress key = named(name);
    if (count == 2) key.modifiers = modifiers_of(params[1]);
    return Sequence{std::move(key), i + 1};
  }
  // This is reached when the bytes run out, or the 16-byte bound is hit, before a final byte
  // appears.
  return std::nullopt;
}

}  // namespace

// Byte 127 is matched here before the printable range check below, so it becomes Backspace rather
// than a character.
KeyPress KeyForByte(uint8_t byte) {
  switch (byte) {
    case 8:
    case 127:
      return named("Backspace");
    case 9:
      return named("Tab");
    case 13:
      return named("Enter");
    case 27:
      return named("Escape");
    default:
      break;
  }
  // This covers 32-126 and 128-255. The high bytes are taken as Latin-1 characters.
  if (byte >= 32) {
    const std::string character = latin1(byte);
    return KeyPress{character, "Key" + character, {}};
  }
  // A remaining control byte is named by adding 64. For example, byte 1 gives "Control+A" and byte
  // 0 gives "Control+@".
  return KeyPress{"Control+" + std::string(1, static_cast<char>(byte + 64)),
                  "Key" + std::string(1, static_cast<char>(byte)),
                  {}};
}

std::vector<KeyPress> KeysForInput(std::string_view bytes) {
  std::vector<KeyPress> keys;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\x1b') {
      // The rest of the input is passed on, so a sequence cut off by the end of this read is not
      // recognised.
      if (auto sequence = sequence_at(bytes.substr(i))) {
        keys.push_back(std::move(sequence->key));
        i += sequence->length;
        continue;
      }
    }
    keys.push_back(KeyForByte(static_cast<uint8_t>(bytes[i])));
    ++i;
  }
  return keys;
}

}  // namespace tessaline::vm::ode
