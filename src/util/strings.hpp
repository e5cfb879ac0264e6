// Small text helpers: trimming ASCII white space and ASCII letter case.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::util {

// `text` without leading and trailing spaces, tabs, line feeds, carriage returns, vertical tabs and
// form feeds.
std::string_view TrimSpace(std::string_view text);

// `text` with A-Z / a-z changed; every other byte unchanged.
std::string ToLowerASCII(std::string_view text);
std::string ToUpperASCII(std::string_view text);

// Whether `a` and `b` are the same text when ASCII letter case is ignored (as header names are
// compared).
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace tessaline::util
