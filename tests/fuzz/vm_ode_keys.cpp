// Terminal input read as keys. Every byte ends up in exactly one key, so there are never more keys
// than bytes, none is empty, and input without an escape byte gives one key per byte by the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vm/ode/key_map.hpp"

using namespace tessaline::vm::ode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto keys = KeysForInput(input);
  if (keys.size() > size || (size > 0 && keys.empty())) std::abort();
  for (const KeyPress& key : keys) {
    if (key.key.empty() || key.code.empty()) std::abort();
  }
  if (input.find('\x1b') == std::string_view::npos) {
    if (keys.size() != size) std::abort();
    for (size_t i = 0; i < size; ++i) {
      if (!(keys[i] == KeyForByte(data[i]))) std::abort();
    }
  }
  return 0;
}
