#include "verify/manifest_payload.hpp"

#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "manifest/parse.hpp"
#include "shared/json_event_sink.hpp"
#include "verify/canonical_json.hpp"
#include "verify/canonical_writer.hpp"
#include "verify/signature_check.hpp"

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
  util::Result<util::PiecedText> take() && {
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
      std::make_shared<const util::Result<util::PiecedText>>(std::move(sink).take()), {}};
}

// From this size on the payload is worked out on a thread of its own while the manifest is
// decoded: both read the same bytes, which nothing changes until both are done.
constexpr size_t k_payload_thread_from = size_t{4} << 20;

// The payload of `data` read on its own, with its SHA-256 (what most signatures are over).
shared::ReadingPayload payload_with_digest(std::string_view data) {
  auto text =
      std::make_shared<util::Result<util::PiecedText>>(canonicalManifestText(data, "signatures"));
  std::string sha256;
  if (*text) sha256 = hashForAlgorithm(k_algorithm_ed25519, text->value());  // SHA-256
  return shared::ReadingPayload{std::move(text), std::move(sha256)};
}

// Decodes `data` (validated with `validate` when given) with its payload worked out in the same
// reading, or alongside it on a second thread for a large manifest.
util::Result<shared::TessalineManifest> decode_with_payload(
    std::string data, util::Result<void> (*validate)(const shared::TessalineManifest&)) {
  std::future<shared::ReadingPayload> alongside;
  if (data.size() >= k_payload_thread_from) {
    try {
      alongside = std::async(std::launch::async, payload_with_digest, std::string_view(data));
    } catch (const std::system_error&) {
      // No thread to be had: one reading does both.
    }
  }
  if (!alongside.valid()) {
    PayloadSink sink;
    TRY_ASSIGN(shared::TessalineManifest m, manifest::DecodeManifest(data, &sink));
    if (validate != nullptr) TRY(validate(m));
    m.RawJSON = std::move(data);
    m.Payload = payload_of(std::move(sink));
    return m;
  }
  auto decoded = manifest::DecodeManifest(data);
  util::Result<void> valid;
  if (decoded && validate != nullptr) valid = validate(*decoded);
  // The bytes stay until the other reading is done with them.
  shared::ReadingPayload payload = alongside.get();
  if (!decoded) return util::Fail(std::move(decoded).error());
  if (!valid) return util::Fail(std::move(valid).error());
  decoded->RawJSON = std::move(data);
  decoded->Payload = std::move(payload);
  return decoded;
}

}  // namespace

std::string CanonicalBytes::digest(std::string_view algorithm) const {
  if (!m_sha256.empty() && digestIsSha256(algorithm)) return m_sha256;
  return hashForAlgorithm(algorithm, *m_text);
}

util::Result<CanonicalBytes> manifestCanonicalBytes(const shared::TessalineManifest& manifest) {
  if (const auto& read = manifest.Payload.payload) {
    if (!*read) return util::Fail(read->error());
    // Shares the payload with the manifest.
    return CanonicalBytes(std::shared_ptr<const util::PiecedText>(read, &read->value()),
                          manifest.Payload.sha256);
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
  return decode_with_payload(std::move(data), nullptr);
}

util::Result<shared::TessalineManifest> LoadManifest(const std::string& path) {
  TRY_ASSIGN(std::string data, manifest::ReadManifestFile(path));
  return decode_with_payload(std::move(data), manifest::ValidateLoaded);
}

}  // namespace tessaline::verify
