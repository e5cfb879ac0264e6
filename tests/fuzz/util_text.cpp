// Text from outside (names, paths, manifest fields) that is quoted, escaped, cleaned as a path or
// tabulated.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/columns.hpp"
#include "util/json_output.hpp"
#include "util/path_clean.hpp"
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

  // A cleaned path is never empty, keeps whether it was absolute, has no empty or "." piece and
  // stays as it is when cleaned again.
  std::string cleaned = CleanPath(text);
  if (cleaned.empty()) std::abort();
  if ((cleaned.front() == '/') != (!text.empty() && text.front() == '/')) std::abort();
  if (cleaned.find("//") != std::string::npos || cleaned.find("/./") != std::string::npos ||
      cleaned.starts_with("./") || cleaned.ends_with("/.") ||
      (cleaned.size() > 1 && cleaned.back() == '/')) {
    std::abort();
  }
  if (CleanPath(cleaned) != cleaned) std::abort();

  (void)AlignColumns(text);
  return 0;
}
