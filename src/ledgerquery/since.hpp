// The lower bound of an audit query as the operator writes it.
#pragma once

#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::ledgerquery {

// In this order: an RFC 3339 time is that time; a whole number of days followed by "d" ("7d") is
// that many days before `now`; a duration ("36h", "1h30m") is that long before `now`. Anything
// else, a fraction of days ("1.5d") and a count too large to be held as a duration included, is
// refused with "expected duration (e.g. 24h, 7d) or RFC3339 timestamp, got: <text>".
util::Result<util::Timestamp> parseSince(std::string_view text, util::Timestamp now);

}  // namespace tessaline::ledgerquery
