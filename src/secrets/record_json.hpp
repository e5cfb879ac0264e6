// Reading the store's JSON records (envelopes and metadata), which come from files anyone with
// access to the store's directories may have changed. Member names match exactly, members no
// record names are ignored, a later duplicate wins, null means absent, and any other value of the
// wrong type is an error naming the member. Parsing never recurses, however deep the input nests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::secrets::record_json {

// Parses `text`: one JSON value with nothing but white space after it, which must be an object or
// null. An object's members come in the order of the text, duplicates included.
util::Result<nlohmann::ordered_json> Parse(std::string_view text);

util::Result<void> ReadString(const nlohmann::ordered_json& value, std::string_view member,
                              std::string& out);
// A JSON integer within the range of int64 (1.0 and 1e3 are not integers).
util::Result<void> ReadInt64(const nlohmann::ordered_json& value, std::string_view member,
                             int64_t& out);
// An RFC 3339 text.
util::Result<void> ReadTime(const nlohmann::ordered_json& value, std::string_view member,
                            util::Timestamp& out);

}  // namespace tessaline::secrets::record_json
