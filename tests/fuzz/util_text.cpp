// Text from outside (names, paths, manifest fields) that is quoted, escaped or tabulated.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/columns.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline::util;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The quoted form is always valid UTF-8 and holds no raw control character.
  std::string quoted = Quote(text);
  if (!IsValidUTF8(quoted)) std::abort();
  for (char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }

  // The JSON form reads back, and gives the input itself when that was valid UTF-8.
  for (bool html : {true, false}) {
    std::string escaped = EscapeJSONString(text, html);
    nlohmann::json back;
    try {
      back = nlohmann::json::parse(escaped);
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
    if (IsValidUTF8(text) && back.get<std::string>() != text) std::abort();
  }

  (void)AlignColumns(text);
  return 0;
}
