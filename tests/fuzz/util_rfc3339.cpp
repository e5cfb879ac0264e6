// RFC 3339 times come from manifests, signatures and ledger answers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/time.hpp"

// Each input, taken as raw text, is parsed, and anything accepted must round-trip through
// formatting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline::util;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseRFC3339Timestamp(text);
  if (!parsed) return 0;
  // An accepted timestamp must keep its nanoseconds within one second, 0 through 999999999.
  if (parsed->nanos < 0 || parsed->nanos > 999999999) std::abort();
  auto again = ParseRFC3339Timestamp(FormatRFC3339Nano(*parsed));
  // Parsing the nanosecond form again must give an equal value, so that form loses nothing.
  if (!again || *again != *parsed) std::abort();
  (void)FormatRFC3339Millis(*parsed);
  (void)ParseRFC3339(text);
  return 0;
}
