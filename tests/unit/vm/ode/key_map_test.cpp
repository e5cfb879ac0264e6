/*
 * Checks how terminal input bytes become browser-style key presses, compared as key, code and
 * modifiers. KeyForByte maps a single byte. KeysForInput splits a string into escape sequences it
 * recognises and single bytes.
 */
#include "vm/ode/key_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::vm::ode {
namespace {

TEST(KeyMap, SingleBytes) {
  struct Case {
    uint8_t byte;
    std::string key;
    std::string code;
  };
  // Printable ASCII keeps its character as the key and "Key" plus that character as the code. Both
  // 8 and 127 are Backspace. Other bytes below 0x20 become "Control+" plus the character 0x40
  // higher (1 gives A, 0 gives @), with the raw byte in the code. Bytes from 0x80 up are taken as
  // the code point of the same value and written in UTF-8, e.g. 0xe9 gives c3 a9.
  const std::vector<Case> cases = {
      {'a', "a", "Keya"},
      {'A', "A", "KeyA"},
      {' ', " ", "Key "},
      {'~', "~", "Key~"},
      {8, "Backspace", "Backspace"},
      {127, "Backspace", "Backspace"},
      {9, "Tab", "Tab"},
      {13, "Enter", "Enter"},
      {27, "Escape", "Escape"},
      {1, "Control+A", "Key\x01"},
      {3, "Control+C", "Key\x03"},
      {10, "Control+J", "Key\n"},
      {0, "Control+@", std::string("Key\0", 4)},
      {0x1f, "Control+_", "Key\x1f"},
      {0xe9, "\xc3\xa9", "Key\xc3\xa9"},
      {0x80, "\xc2\x80", "Key\xc2\x80"},
  };
  for (const Case& c : cases) {
    // int{} makes a failure print the byte as a number rather than as a possibly unprintable char.
    EXPECT_EQ(KeyForByte(c.byte), (KeyPress{c.key, c.code, {}})) << int{c.byte};
  }
}

TEST(KeyMap, EscapeSequencesBecomeNamedKeys) {
  using Keys = std::vector<KeyPress>;
  // Named keys use the same text for key and code.
  auto k = [](const char* name, std::vector<std::string> modifiers = {}) {
    return KeyPress{name, name, std::move(modifiers)};
  };
  const KeyPress a{"a", "Keya", {}};
  const KeyPress b{"b", "Keyb", {}};
  struct Case {
    std::string input;
    Keys keys;
  };
  // Both the ESC [ and ESC O forms are read. A second parameter after ";" adds modifiers: 5 gives
  // Control, 2 Shift, 3 Alt. Keys around and between sequences keep their order. An unknown,
  // cut-off or three-parameter sequence yields Escape, then each remaining byte as a plain key.
  const std::vector<Case> cases = {
      {"\x1b[A", {k("ArrowUp")}},
      {"\x1b[B", {k("ArrowDown")}},
      {"\x1b[C", {k("ArrowRight")}},
      {"\x1b[D", {k("ArrowLeft")}},
      {"\x1bOA", {k("ArrowUp")}},
      {"\x1b[H", {k("Home")}},
      {"\x1b[F", {k("End")}},
      {"\x1b[1~", {k("Home")}},
      {"\x1b[4~", {k("End")}},
      {"\x1b[2~", {k("Insert")}},
      {"\x1b[3~", {k("Delete")}},
      {"\x1b[5~", {k("PageUp")}},
      {"\x1b[6~", {k("PageDown")}},
      {"\x1bOP", {k("F1")}},
      {"\x1bOS", {k("F4")}},
      {"\x1b[15~", {k("F5")}},
      {"\x1b[21~", {k("F10")}},
      {"\x1b[24~", {k("F12")}},
      {"\x1b[1;5A", {k("ArrowUp", {"Control"})}},
      {"\x1b[1;2D", {k("ArrowLeft", {"Shift"})}},
      {"\x1b[3;3~", {k("Delete", {"Alt"})}},
      {"a\x1b[Ab", {a, k("ArrowUp"), b}},
      {"\x1b[A\x1b[A", {k("ArrowUp"), k("ArrowUp")}},
      // Not a sequence we know: the Escape key, then the bytes as keys of their own.
      {"\x1b", {k("Escape")}},
      {"\x1b"
       "a",
       {k("Escape"), a}},
      {"\x1b[", {k("Escape"), KeyPress{"[", "Key[", {}}}},
      {"\x1b[9~",
       {k("Escape"), KeyPress{"[", "Key[", {}}, KeyPress{"9", "Key9", {}},
        KeyPress{"~", "Key~", {}}}},
      {"\x1b[2;3;4A",
       {k("Escape"), KeyPress{"[", "Key[", {}}, KeyPress{"2", "Key2", {}},
        KeyPress{";", "Key;", {}}, KeyPress{"3", "Key3", {}}, KeyPress{";", "Key;", {}},
        KeyPress{"4", "Key4", {}}, KeyPress{"A", "KeyA", {}}}},
  };
  for (const Case& c : cases) {
    // PrintToString shows the escape bytes of a failing input readably.
    EXPECT_EQ(KeysForInput(c.input), c.keys) << ::testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace tessaline::vm::ode
