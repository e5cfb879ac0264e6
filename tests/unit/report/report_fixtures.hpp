// Reports for renderer tests: the full demonstration report at a fixed time, and a small live-like
// report built by hand.
#pragma once

#include <string>

#include "report/model.hpp"

namespace tessaline::report::testing {

// 2026-12-17T10:30:00Z.
util::Timestamp FixedTime();
// The demonstration report with every framework and image, generated at FixedTime().
Report FullDemoReport();
// One image, no frameworks, no FIPS section, no recommendations, generated at FixedTime().
Report SmallLiveReport();

// Texts a hostile ledger or title could carry.
inline constexpr std::string_view k_hostile =
    "</script><img src=http://outside.example/x onerror=alert(1)> \"q\" 'a' & &amp;";
// A live-like report whose title and ledger texts hold markup, quotes, control characters and
// invalid UTF-8, with a framework whose requirement identifiers collide once made safe.
Report HostileReport();

// The text of a file of the source tree's tests/unit/report directory.
std::string ReadTestFile(const std::string& relative);
// Compares `actual` with the golden file; with TESSALINE_UPDATE_GOLDEN set, rewrites it instead.
void ExpectGolden(const std::string& relative, const std::string& actual);

}  // namespace tessaline::report::testing
