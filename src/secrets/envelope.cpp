/*
 * Converts an EncryptedEnvelope to and from its JSON file text. EncodeEnvelope fills an ordered
 * object so the members come out in a fixed order. DecodeEnvelope walks the parsed members and
 * hands each known one to the matching record_json reader, which also checks its type.
 */
#include "secrets/envelope.hpp"

#include <nlohmann/json.hpp>

#include "secrets/record_json.hpp"
#include "util/json_output.hpp"

namespace tessaline::secrets {

std::string EncodeEnvelope(const EncryptedEnvelope& envelope) {
  nlohmann::ordered_json object;
  object["version"] = envelope.Version;
  object["name"] = envelope.Name;
  object["algorithm"] = envelope.Algorithm;
  object["public_key"] = envelope.PublicKey;
  object["nonce"] = envelope.Nonce;
  object["ciphertext"] = envelope.Ciphertext;
  // Written as RFC 3339 text with nanoseconds, the form ReadTime parses back on decode.
  object["created_at"] = util::FormatRFC3339Nano(envelope.CreatedAt);
  return util::ToCompactJSON(object);
}

util::Result<EncryptedEnvelope> DecodeEnvelope(std::string_view text) {
  TRY_ASSIGN(const nlohmann::ordered_json document, record_json::Parse(text));
  EncryptedEnvelope envelope;
  // A bare JSON null decodes to a default envelope: Version 0, empty strings and a default
  // timestamp.
  if (document.is_null()) return envelope;
  // Every member in the order of the text, so that the later of two duplicates wins.
  for (const auto& [key, value] : document.get_ref<const nlohmann::ordered_json::object_t&>()) {
    if (key == "version") {
      TRY(record_json::ReadInt64(value, key, envelope.Version));
    } else if (key == "name") {
      TRY(record_json::ReadString(value, key, envelope.Name));
    } else if (key == "algorithm") {
      TRY(record_json::ReadString(value, key, envelope.Algorithm));
    } else if (key == "public_key") {
      TRY(record_json::ReadString(value, key, envelope.PublicKey));
    } else if (key == "nonce") {
      TRY(record_json::ReadString(value, key, envelope.Nonce));
    } else if (key == "ciphertext") {
      TRY(record_json::ReadString(value, key, envelope.Ciphertext));
    } else if (key == "created_at") {
      TRY(record_json::ReadTime(value, key, envelope.CreatedAt));
    }
  }
  // Members absent from the text keep their defaults.
  return envelope;
}

}  // namespace tessaline::secrets
