/*
 * Converts SecretMetadata to and from its JSON index text in the same way as the envelope codec:
 * an ordered object on the way out, and on the way in a pass over the parsed members with
 * type-checked readers from record_json.
 */
#include "secrets/metadata.hpp"

#include <nlohmann/json.hpp>

#include "secrets/record_json.hpp"
#include "util/json_output.hpp"

namespace tessaline::secrets {

std::string EncodeMetadata(const SecretMetadata& metadata) {
  nlohmann::ordered_json object;
  object["id"] = metadata.ID;
  object["name"] = metadata.Name;
  object["created_at"] = util::FormatRFC3339Nano(metadata.CreatedAt);
  object["ciphertext_id"] = metadata.CiphertextID;
  object["size"] = metadata.Size;
  // Indented output, unlike the compact envelope; the layout makes no difference to decoding.
  return util::ToIndentedJSON(object);
}

util::Result<SecretMetadata> DecodeMetadata(std::string_view text) {
  TRY_ASSIGN(const nlohmann::ordered_json document, record_json::Parse(text));
  SecretMetadata metadata;
  // A JSON null gives an empty ID and Name, Size 0 and a default timestamp.
  if (document.is_null()) return metadata;
  // Every member in the order of the text, so that the later of two duplicates wins.
  for (const auto& [key, value] : document.get_ref<const nlohmann::ordered_json::object_t&>()) {
    if (key == "id") {
      TRY(record_json::ReadString(value, key, metadata.ID));
    } else if (key == "name") {
      TRY(record_json::ReadString(value, key, metadata.Name));
    } else if (key == "created_at") {
      TRY(record_json::ReadTime(value, key, metadata.CreatedAt));
    } else if (key == "ciphertext_id") {
      TRY(record_json::ReadString(value, key, metadata.CiphertextID));
    } else if (key == "size") {
      TRY(record_json::ReadInt64(value, key, metadata.Size));
    }
  }
  return metadata;
}

}  // namespace tessaline::secrets
