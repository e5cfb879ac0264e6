#include "verify/manifest_payload.hpp"

#include <optional>
#include <utility>

#include "manifest/parse.hpp"
#include "shared/json_event_sink.hpp"
#include "verify/canonical_json.hpp"
#include "verify/canonical_writer.hpp"

namespace tessaline::verify {
namespace {

// Writes the signed payload while the decoder reads the same events.
class PayloadSink final : public shared::json::EventSink {
 public:
  void begin(size_t text_size) override { m_writer.emplace(text_size, "signatures"); }
  bool Null() override { return root("null") && m_writer->Null(); }
  bool Bool(bool value) override { return root("bool") && m_writer->Bool(value); }
  bool RawNumber(std::string_view literal) override {
    return root("number") && m_writer->RawNumber(literal.data(), size(literal), false);
  }
  bool String(std::string_view text) override {
    return root("string") && m_writer->String(text.data(), size(text), false);
  }
  bool Key(std::string_view name) override { return m_writer->Key(name.data(), size(name), false); }
  bool StartObject() override { return root("object") && m_writer->StartObject(); }
  bool EndObject() override { return m_writer->EndObject(0); }
  bool StartArray() override { return root("array") && m_writer->StartArray(); }
  bool EndArray() override { return m_writer->EndArray(0); }
  const util::Indices* ended_object_order() const override {
    return m_writer ? m_writer->ended_object_order() : nullptr;
  }

  // After a reading that decoded: the payload, or why there is none (as canonicalManifestPayload
  // says it).
  util::Result<std::string> take() && {
    if (!m_writer) return util::Failf("jcs: parse manifest object: no JSON value");
    if (m_writer->error()) {
      return util::Fail(util::Wrap(*m_writer->error(), "jcs: parse manifest object"));
    }
    if (m_root != "object") {
      return util::Failf("jcs: parse manifest object: expected a JSON object, found {}", m_root);
    }
    return std::move(*m_writer).take();
  }

 private:
  static rapidjson::SizeType size(std::string_view text) {
    return static_cast<rapidjson::SizeType>(text.size());
  }
  // Notes the kind of the document's own value; always true.
  bool root(std::string_view kind) {
    if (m_root.empty()) m_root = kind;
    return true;
  }

  std::optional<CanonicalWriter> m_writer;
  std::string_view m_root;
};

shared::ReadingPayload payload_of(PayloadSink&& sink) {
  return shared::ReadingPayload{
      std::make_shared<const util::Result<std::string>>(std::move(sink).take())};
}

}  // namespace

util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest) {
  if (const auto& read = manifest.Payload.payload) {
    if (!*read) return util::Fail(read->error());
    // Shares the payload with the manifest.
    return CanonicalBytes(std::shared_ptr<const std::string>(read, &read->value()));
  }
  if (!manifest.RawJSON.empty()) {
    TRY_ASSIGN(std::string payload, canonicalManifestPayload(manifest.RawJSON, "signatures"));
    return CanonicalBytes(std::move(payload));
  }
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  auto canonical = CanonicalizeJSON(copy.MarshalJSON());
  if (!canonical) {
    return util::Fail(util::Wrap(std::move(canonical).error(), "failed to canonicalize manifest"));
  }
  return CanonicalBytes(std::move(*canonical));
}

util::Result<shared::TessalineManifest> ParseManifest(std::string data) {
  PayloadSink sink;
  TRY_ASSIGN(shared::TessalineManifest m, manifest::ParseManifest(std::move(data), &sink));
  m.Payload = payload_of(std::move(sink));
  return m;
}

util::Result<shared::TessalineManifest> LoadManifest(const std::string& path) {
  PayloadSink sink;
  TRY_ASSIGN(shared::TessalineManifest m, manifest::Load(path, &sink));
  m.Payload = payload_of(std::move(sink));
  return m;
}

}  // namespace tessaline::verify
