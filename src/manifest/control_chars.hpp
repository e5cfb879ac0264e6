// The control-character rule for text that ends up in unit files, command lines and file paths.
#pragma once

#include <string_view>

namespace tessaline::manifest {

// True when `text` holds U+007F (DEL) or a code point below U+0020 other than tab. Text is read
// as UTF-8; bytes that are not valid UTF-8 count as U+FFFD, which is not a control character.
bool ContainsControlChars(std::string_view text);

}  // namespace tessaline::manifest
