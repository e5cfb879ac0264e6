// Reading small JSON records (policy files, store records, answers of a few KiB) into a document.
// Each object keeps its members in the order of the text, duplicates included, so that a reader
// going through them applies every one in turn and the later of two duplicates wins; `find` and
// `operator[]` would see only the first of them and are not for these documents. Reading never
// recurses on the depth of the input, and neither does freeing the document.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

struct JSONReadOptions {
  // Read the first complete value and ignore whatever follows it; otherwise only white space may
  // follow.
  bool first_value_only = false;
};

// Reads `text` as one JSON value. Errors: "invalid JSON at byte N: <reason>", with N the offset
// of the byte where reading stopped (the length of `text` when it ended too soon) and the reason
// in the parser's words. Texts must be valid UTF-8; a leading byte order mark is skipped.
Result<nlohmann::ordered_json> ReadJSON(std::string_view text, const JSONReadOptions& options = {});

// "null", "a boolean", "a number", "a string", "a list" or "an object", for error texts.
const char* JSONTypeName(const nlohmann::ordered_json& value);

}  // namespace tessaline::util
