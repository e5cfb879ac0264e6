// The canonical JSON form that manifest signatures cover: no white space, object members sorted by
// UTF-16 code units, numbers exactly as they were written, strings with the minimal escaping.
#pragma once

#include <string>
#include <string_view>

#include "json/canonical_writer.hpp"
#include "util/error.hpp"

namespace tessaline::json {

// Parses the first JSON value of `input` and writes it canonically.
// Error: "jcs: parse json: <cause>".
util::Result<std::string> CanonicalizeJSON(std::string_view input);

// The canonical form of the JSON object `raw` without its top-level member `member_name` (nested
// members of that name are kept). Errors: "jcs: parse manifest object: <cause>" when `raw` is not
// a JSON object.
util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name);
// The same, as the writer holds it (large objects in the order they were written, read in order).
util::Result<PiecedText> CanonicalManifestText(std::string_view raw, std::string_view member_name);
// The end of CanonicalManifestText for a writer, made as it makes it, that was given a complete
// reading of `raw`: the text, or why there is none (the writer's error, a document that is not an
// object), in its words.
util::Result<PiecedText> TakeManifestText(CanonicalWriter&& writer, std::string_view raw);

}  // namespace tessaline::json
