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

#include "json/canonical.hpp"
#include "json/canonical_writer.hpp"
#include "json/reader.hpp"

namespace {

// Reads canonical output back and checks the order of the keys of each object.
class KeyOrder final : public tessaline::json::Handler {
 public:
  bool Null() override { return true; }
  bool Bool(bool) override { return true; }
  bool Number(std::string_view) override { return true; }
  bool String(std::string_view) override { return true; }
  bool Key(std::string_view key) override {
    std::optional<std::string>& last = m_last.back();
    if (last && !tessaline::json::UTF16Less(*last, key)) std::abort();
    last.emplace(key);
    return true;
  }
  bool StartObject() override {
    m_last.emplace_back();
    return true;
  }
  bool EndObject(const tessaline::json::Indices*) override {
    m_last.pop_back();
    return true;
  }
  bool StartArray() override { return true; }
  bool EndArray() override { return true; }

 private:
  std::vector<std::optional<std::string>> m_last;
};

void check_key_order(std::string_view canonical) {
  KeyOrder order;
  if (tessaline::json::Read(canonical, order, tessaline::json::ReadExtent::whole_text)) {
    std::abort();  // the output is not JSON
  }
}

// The canonical form with every object that is not in order already ordered without moving it.
std::optional<std::string> ordered_in_place(std::string_view input) {
  tessaline::json::CanonicalWriter writer(input.size(), std::nullopt, {0, 0});
  if (tessaline::json::Read(input, writer, tessaline::json::ReadExtent::first_value)) {
    return std::nullopt;
  }
  return std::move(writer).take().str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto out = tessaline::json::CanonicalizeJSON(input);
  if (out) {
    auto again = tessaline::json::CanonicalizeJSON(*out);
    if (!again || *again != *out) std::abort();
    check_key_order(*out);
  }
  const std::optional<std::string> in_place = ordered_in_place(input);
  if (in_place.has_value() != out.has_value() || (in_place && *in_place != *out)) std::abort();
  auto payload = tessaline::json::canonicalManifestPayload(input, "signatures");
  if (payload) {
    auto again = tessaline::json::canonicalManifestPayload(*payload, "signatures");
    if (!again || *again != *payload) std::abort();
    auto plain = tessaline::json::CanonicalizeJSON(*payload);
    if (!plain || *plain != *payload) std::abort();
  }
  return 0;
}
