// The network state file is written by the host's network library, a script the program does not
// control: any bytes must give the indented object or an error, never a crash, an exception or a
// hang, and what is shown reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto shown = tessaline::network::FormatState(input);
  if (!shown) {
    if (!shown.error().message().starts_with("invalid network state file: ")) std::abort();
    return 0;
  }
  if (shown->empty() || shown->front() != '{' || shown->back() != '\n') std::abort();
  auto again = tessaline::network::FormatState(*shown);
  if (!again || *again != *shown) std::abort();
  return 0;
}
