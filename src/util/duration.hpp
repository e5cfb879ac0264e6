// Durations as text: decimal numbers each with a unit, like 5s, 1m30s, 250ms, 1.5h, -2h45m.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

// Units: ns, us (or µs, μs), ms, s, m, h. An optional sign comes first; "0" alone is zero; any
// other number without a unit is an error. Errors: `time: invalid duration "x"`,
// `time: missing unit in duration "30"`, `time: unknown unit "x" in duration "5x"`. A value
// beyond the range of 64-bit nanoseconds is an invalid duration.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest form in hours, minutes and seconds (1h0m0s, 1m30s, 1.5s), or a single smaller
// unit below one second (250ms, 1µs, 15ns); zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace tessaline::util
