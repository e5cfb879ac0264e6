// Response heads come from whatever server answers; the client's parser must refuse what is not
// one and never hand on a header name the wire could not carry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = tessaline::http::ParseResponseHead(text, 4096);
  if (!head) return 0;
  if (head->status < 100 || head->status > 999) std::abort();
  for (const auto& header : head->headers) {
    if (header.name.empty()) std::abort();
    if (header.name.find_first_of(" \t\r\n:") != std::string::npos) std::abort();
    if (header.value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
