/*
 * Turns JSON text into its canonical form by driving json::Read with a CanonicalWriter.
 * CanonicalizeJSON returns the whole first value as a string. The manifest functions make the
 * writer drop one top-level member and insist on an object. TakeManifestText is the shared ending
 * that checks the writer and takes its text.
 */
#include "json/canonical.hpp"

#include <optional>

#include "json/reader.hpp"

namespace tessaline::json {
namespace {

// Reads the first value of `input` into `writer`; the cause of a failure, if any.
std::optional<util::Error> write_canonically(std::string_view input, CanonicalWriter& writer) {
  auto failed = Read(input, writer, ReadExtent::first_value);
  if (!failed) return std::nullopt;
  // When the writer refused a value, for being too deep or too large, its own error is reported
  // instead of the reader's message.
  if (writer.error()) return *writer.error();
  return util::Error(failed->detailed);
}

}  // namespace

util::Result<std::string> CanonicalizeJSON(std::string_view input) {
  // The input size sizes the reservation of the writer's output buffer.
  CanonicalWriter writer(input.size());
  if (auto failed = write_canonically(input, writer)) {
    return util::Fail(util::Wrap(*failed, "jcs: parse json"));
  }
  return std::move(writer).take().str();
}

util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name) {
  // The pieces are joined into one string in reading order.
  TRY_ASSIGN(PiecedText text, CanonicalManifestText(raw, member_name));
  return std::move(text).str();
}

util::Result<PiecedText> CanonicalManifestText(std::string_view raw, std::string_view member_name) {
  CanonicalWriter writer(raw.size(), member_name);
  if (auto failed = write_canonically(raw, writer)) {
    return util::Fail(util::Wrap(*failed, "jcs: parse manifest object"));
  }
  return TakeManifestText(std::move(writer), raw);
}

util::Result<PiecedText> TakeManifestText(CanonicalWriter&& writer, std::string_view raw) {
  // The writer's error is checked here as well, since a writer handed in from elsewhere has not
  // been through write_canonically.
  if (writer.error()) return util::Fail(util::Wrap(*writer.error(), "jcs: parse manifest object"));
  if (!writer.root_is_object()) {
    // The first byte that is not white space tells the kind of value.
    const size_t first = raw.find_first_not_of(" \t\n\r");
    // Input that is empty or only white space gives '\0' and is reported as a number.
    const char c = first < raw.size() ? raw[first] : '\0';
    const char* kind = c == '['               ? "array"
                       : c == '"'             ? "string"
                       : c == 'n'             ? "null"
                       : c == 't' || c == 'f' ? "bool"
                                              : "number";
    return util::Failf("jcs: parse manifest object: expected a JSON object, found {}", kind);
  }
  return std::move(writer).take();
}

}  // namespace tessaline::json
