/*
 * Checks parseSince, which turns a look-back text into an absolute time. A day count or duration
 * is subtracted from a fixed now, while an RFC 3339 time is taken as given. The two tests pin the
 * accepted forms and the one error message shared by every refused input.
 */
#include "ledgerquery/since.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaline::ledgerquery {
namespace {

// The quarter-second fraction shows that subtraction keeps sub-second parts: "36h" from noon lands
// on the previous midnight with .25 still attached.
const util::Timestamp k_now = *util::ParseRFC3339Timestamp("2026-12-17T12:00:00.25Z");

TEST(ParseSince, ReadsDaysDurationsAndTimes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"7d", "2026-12-10T12:00:00.25Z"},
      {"+1d", "2026-12-16T12:00:00.25Z"},
      {"0d", "2026-12-17T12:00:00.25Z"},
      {"36h", "2026-12-16T00:00:00.25Z"},
      {"1h30m", "2026-12-17T10:30:00.25Z"},
      {"0.5s", "2026-12-17T11:59:59.75Z"},
      {"0", "2026-12-17T12:00:00.25Z"},
      // A time is taken exactly, whatever its zone; it wins over the other readings.
      {"2026-05-01T12:00:00+02:00", "2026-05-01T10:00:00Z"},
      {"2026-05-01T12:00:00.123456789Z", "2026-05-01T12:00:00.123456789Z"},
      // The largest count of days that is still a duration: about 292 years.
      {"106751d", "1734-09-08T12:00:00.25Z"},
  };
  for (const Case& c : cases) {
    auto got = parseSince(c.text, k_now);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(util::FormatRFC3339Nano(*got), c.want) << c.text;
  }
}

// Refused inputs include fractional or upper-case days, any whitespace, repeated signs or units,
// and bare numbers other than "0". Dates without a time are refused too, as are day counts past
// the limit and nanosecond counts too large to hold.
TEST(ParseSince, RefusesEverythingElse) {
  for (const char* text : {"1.5d", "d", "", "7", "7 d", " 7d", "7dd", "7days", "d7", "++7d", "7D",
                           "106752d", "99999999999999999999d", "-", "24x", "2026-05-01",
                           "2026-05-01 12:00:00Z", "9223372036854775808ns"}) {
    auto got = parseSince(text, k_now);
    // got is dereferenced only when the assertion fails, that is when an input was wrongly
    // accepted, to show what it became.
    ASSERT_FALSE(got) << text << " read as " << util::FormatRFC3339Nano(*got);
    EXPECT_EQ(got.error().message(),
              std::string("expected duration (e.g. 24h, 7d) or RFC3339 timestamp, got: ") + text);
  }
}

}  // namespace
}  // namespace tessaline::ledgerquery
