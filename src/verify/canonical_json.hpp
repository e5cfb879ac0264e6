// The canonical JSON form that manifest signatures cover: no white space, object members sorted by
// UTF-16 code units, numbers exactly as they were written, strings with the minimal escaping.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "verify/canonical_writer.hpp"

namespace tessaline::verify {

// Parses the first JSON value of `input` and writes it canonically.
// Error: "jcs: parse json: <cause>".
util::Result<std::string> CanonicalizeJSON(std::string_view input);

// The canonical form of the JSON object `raw` without its top-level member `member_name` (nested
// members of that name are kept). Errors: "jcs: parse manifest object: <cause>" when `raw` is not
// a JSON object.
util::Result<std::string> canonicalManifestPayload(std::string_view raw,
                                                   std::string_view member_name);
// The same, as the writer holds it (large objects in the order they were written, read in order).
util::Result<util::PiecedText> canonicalManifestText(std::string_view raw,
                                                     std::string_view member_name);

}  // namespace tessaline::verify
