// The canonical writer reads manifests from the network: any input must give an error or output,
// never a crash; the output must be a fixed point (canonicalizing it again changes nothing), and
// in every object of it each key must sort strictly after the one before by UTF-16 code units.
// A writer that leaves every object where it was written and reads it in order must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json_reader.hpp"
#include "verify/canonical_json.hpp"
#include "verify/canonical_writer.hpp"

namespace {

// Reads canonical output back and checks the order of the keys of each object.
class KeyOrder {
 public:
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char*, rapidjson::SizeType, bool) { return true; }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    std::optional<std::string>& last = m_last.back();
    if (last && !tessaline::verify::utf16_less(*last, key)) std::abort();
    last.emplace(key);
    return true;
  }
  bool StartObject() {
    m_last.emplace_back();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    m_last.pop_back();
    return true;
  }
  bool StartArray() { return true; }
  bool EndArray(rapidjson::SizeType) { return true; }

 private:
  std::vector<std::optional<std::string>> m_last;
};

void check_key_order(std::string_view canonical) {
  KeyOrder order;
  if (tessaline::shared::json::read(canonical, order,
                                    tessaline::shared::json::ReadExtent::whole_text)) {
    std::abort();  // the output is not JSON
  }
}

// The canonical form with every object that is not in order already ordered without moving it.
std::optional<std::string> ordered_in_place(std::string_view input) {
  tessaline::verify::CanonicalWriter writer(input.size(), std::nullopt, {0, 0});
  if (tessaline::shared::json::read(input, writer,
                                    tessaline::shared::json::ReadExtent::first_value)) {
    return std::nullopt;
  }
  return std::move(writer).take().str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto out = tessaline::verify::CanonicalizeJSON(input);
  if (out) {
    auto again = tessaline::verify::CanonicalizeJSON(*out);
    if (!again || *again != *out) std::abort();
    check_key_order(*out);
  }
  const std::optional<std::string> in_place = ordered_in_place(input);
  if (in_place.has_value() != out.has_value() || (in_place && *in_place != *out)) std::abort();
  auto payload = tessaline::verify::canonicalManifestPayload(input, "signatures");
  if (payload) {
    auto again = tessaline::verify::canonicalManifestPayload(*payload, "signatures");
    if (!again || *again != *payload) std::abort();
    auto plain = tessaline::verify::CanonicalizeJSON(*payload);
    if (!plain || *plain != *payload) std::abort();
  }
  return 0;
}
