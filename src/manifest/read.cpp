#include "manifest/read.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "json/canonical.hpp"
#include "json/canonical_writer.hpp"
#include "manifest/validate.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace tessaline::manifest {
namespace {

// From this size on the payload is worked out on a thread of its own while the manifest is
// decoded: both read the same bytes, which nothing changes until both are done.
constexpr size_t k_payload_thread_from = size_t{4} << 20;

// The payload of `data` read on its own, with its SHA-256 (what most signatures are over).
SignedPayload payload_with_digest(std::string_view data) {
  util::Result<json::PiecedText> text = json::CanonicalManifestText(data, "signatures");
  std::string sha256;
  if (text) {
    util::Sha256 hash;
    text->for_each_piece([&](std::string_view piece) { hash.update(piece); });
    sha256 = hash.digest();
  }
  return SignedPayload(std::move(text), std::move(sha256));
}

util::Result<void> decode(std::string_view data, shared::TessalineManifest& m,
                          json::Handler* also) {
  TRY_WRAP(also != nullptr ? m.UnmarshalJSON(data, *also) : m.UnmarshalJSON(data),
           "failed to parse manifest");
  return {};
}

util::Result<void> validate(const shared::TessalineManifest& m) {
  TRY_WRAP(ValidateManifest(m), "invalid manifest");
  return {};
}

}  // namespace

util::Result<Reading> Read(std::string bytes, const ReadOptions& options) {
  Reading reading;
  if (!options.signed_payload) {
    TRY(decode(bytes, reading.record, nullptr));
    if (options.validate) TRY(validate(reading.record));
    reading.record.RawJSON = std::move(bytes);
    return reading;
  }
  std::future<SignedPayload> alongside;
  if (bytes.size() >= k_payload_thread_from) {
    try {
      alongside = std::async(std::launch::async, payload_with_digest, std::string_view(bytes));
    } catch (const std::system_error&) {
      // No thread to be had: one reading does both.
    }
  }
  if (!alongside.valid()) {
    // The writer is handed every event of the decoder's reading, and the decoder takes the order
    // the writer found for the file list.
    json::CanonicalWriter writer(bytes.size(), "signatures");
    TRY(decode(bytes, reading.record, &writer));
    if (options.validate) TRY(validate(reading.record));
    reading.payload.emplace(json::TakeManifestText(std::move(writer), bytes));
    reading.record.RawJSON = std::move(bytes);
    return reading;
  }
  auto decoded = decode(bytes, reading.record, nullptr);
  util::Result<void> valid;
  if (decoded && options.validate) valid = validate(reading.record);
  // The bytes stay until the other reading is done with them.
  SignedPayload payload = alongside.get();
  if (!decoded) return util::Fail(std::move(decoded).error());
  if (!valid) return util::Fail(std::move(valid).error());
  reading.record.RawJSON = std::move(bytes);
  reading.payload.emplace(std::move(payload));
  return reading;
}

util::Result<Reading> Load(const std::string& path, ReadOptions options) {
  auto data = util::ReadFile(path);
  if (!data) return util::Fail(util::Wrap(data.error(), "failed to read manifest"));
  options.validate = true;
  return Read(std::move(*data), options);
}

}  // namespace tessaline::manifest
