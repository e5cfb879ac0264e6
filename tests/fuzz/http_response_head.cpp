// Response heads come from whatever server answers; each line is parsed as it arrives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaline::util::HttpResponse head;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
    tessaline::util::ParseResponseHeadLine(line, head);
    text.remove_prefix(line.size());
  }
  if (head.status < 0 || head.status > 999) std::abort();
  for (const auto& header : head.headers) {
    if (header.name.empty()) std::abort();
    if (header.name.find_first_of(" \t\r\n:") != std::string::npos) std::abort();
  }
  return 0;
}
