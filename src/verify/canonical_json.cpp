/*
 * Both entry points run the JSON reader over the input into a CanonicalWriter, which builds the
 * canonical text as values arrive. The manifest variant also gives the writer the top-level member
 * to leave out. After a successful read, it checks that the root was an object and names the kind
 * of value found when it was not.
 */
#include "verify/canonical_json.hpp"

#include <optional>

#include "shared/json_reader.hpp"

namespace tessaline::verify {
namespace {

// Reads the first value of `input` into `writer`; the cause of a failure, if any.
std::optional<util::Error> write_canonically(std::string_view input, CanonicalWriter& writer) {
  auto failed = shared::json::read(input, writer, shared::json::ReadExtent::first_value);
  if (!failed) return std::nullopt;
  // When the writer stopped the read, its own error is the cause reported. Otherwise the reader's
  // detailed message is used.
  if (writer.error()) return *writer.error();
  return util::Error(failed->detailed);
}

}  // namespace

util::Result<std::string> CanonicalizeJSON(std::string_view input) {
  CanonicalWriter writer(input.size());
  if (auto failed = write_canonically(input, writer)) {
    return util::Fail(util::Wrap(*failed, "jcs: parse json"));
  }
  // The pieced text the writer holds is joined into one string.
  return std::move(writer).take().str();
}

util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name) {
  TRY_ASSIGN(util::PiecedText text, canonicalManifestText(raw, member_name));
  return std::move(text).str();
}

util::Result<util::PiecedText> canonicalManifestText(std::string_view raw,
                                                     std::string_view member_name) {
  CanonicalWriter writer(raw.size(), member_name);
  if (auto failed = write_canonically(raw, writer)) {
    return util::Fail(util::Wrap(*failed, "jcs: parse manifest object"));
  }
  // The parse can succeed on any JSON value, so an object root is checked only afterwards.
  if (!writer.root_is_object()) {
    // The first byte that is not white space tells the kind of value.
    const size_t first = raw.find_first_not_of(" \t\n\r");
    const char c = raw[first];
    const char* kind = c == '['               ? "array"
                       : c == '"'             ? "string"
                       : c == 'n'             ? "null"
                       : c == 't' || c == 'f' ? "bool"
                                              : "number";
    return util::Failf("jcs: parse manifest object: expected a JSON object, found {}", kind);
  }
  return std::move(writer).take();
}

}  // namespace tessaline::verify
