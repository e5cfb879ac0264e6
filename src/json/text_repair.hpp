// Makes JSON text read the way a lenient reader expects: every byte that is not part of valid
// UTF-8 becomes U+FFFD, and every \u escape of an unpaired UTF-16 surrogate becomes \ufffd.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::json {

// The repaired text, or nothing when `text` needs no repair (the common case, found with one fast
// scan and no copy).
std::optional<std::string> RepairJSONText(std::string_view text);

}  // namespace tessaline::json
