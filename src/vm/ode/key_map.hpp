// Typed bytes as the key names and codes a VM's keyboard takes. Single bytes follow one table
// (printable characters as themselves with code "Key<char>", control bytes as "Control+<letter>",
// and Backspace, Tab, Enter, Escape); the escape sequences a terminal sends for arrows, Home/End,
// Insert/Delete, Page Up/Down and F1-F12 become one named key, with the modifiers a sequence
// carries ("\x1b[1;5A" is Control+ArrowUp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::vm::ode {

struct KeyPress {
  std::string key;
  std::string code;
  std::vector<std::string> modifiers;
  bool operator==(const KeyPress&) const = default;
};

// The key of one byte, by the table.
KeyPress KeyForByte(uint8_t byte);

// The keys of one read of terminal input, in order. An escape sequence is recognised when it
// arrives whole within the read (terminals write each sequence at once); an escape byte that
// begins nothing known is the Escape key, and the bytes after it are keys of their own.
std::vector<KeyPress> KeysForInput(std::string_view bytes);

}  // namespace tessaline::vm::ode
