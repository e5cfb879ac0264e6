/*
 * Tests ParseDuration and FormatDuration on int64 nanosecond counts. Parsing takes an optional
 * sign, then one or more number-unit pairs whose numbers may carry a fraction, and it rejects bad
 * input with messages in a fixed "time: ..." form. Formatting prints hours, minutes and seconds
 * with trimmed fractions. Each formatted text is parsed back to the same count, so the two
 * functions are checked as inverses up to both int64 limits.
 */
#include "util/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "util/quote.hpp"

namespace tessaline::util {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Every duration lies within these limits, and one nanosecond past either end must be rejected,
// not wrapped.
constexpr int64_t k_max = std::numeric_limits<int64_t>::max();
constexpr int64_t k_min = std::numeric_limits<int64_t>::min();

TEST(ParseDurationTest, AcceptsEveryUnitSignAndDecimalForm) {
  struct Case {
    std::string input;
    nanoseconds want;
  };
  // Pairs may come in any unit order, so "10.5s4m" gives 240 s plus 10500 ms. A sign covers the
  // whole sum, as in "-1m30s" giving -90 s. The int64 limit is reachable as one number, as a
  // fraction of a larger unit, or split across four units.
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\xc2\xb5s", microseconds(12)},  // micro sign
      {"12\xce\xbcs", microseconds(12)},  // Greek mu
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"1.5h", minutes(90)},
      {"3h30m", minutes(210)},
      {"-1m30s", seconds(-90)},
      {"10.5s4m", seconds(4 * 60) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"0.3333333333333333333h", minutes(20)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"9007199254740993ns", nanoseconds(9007199254740993)},
      {"9223372036854775807ns", nanoseconds(k_max)},
      {"9223372036854775.807us", nanoseconds(k_max)},
      {"9223372036s854ms775us807ns", nanoseconds(k_max)},
      {"-9223372036854775808ns", nanoseconds(k_min)},
      {"-9223372036854775.808us", nanoseconds(k_min)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = ParseDuration(c.input);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->count(), c.want.count());
  }
}

// A bare number other than zero lacks a unit, while a sign, dot or unit with no digits is an
// invalid duration. An unknown unit is quoted as everything up to the next digit, so "1m 30s"
// reports "m " with its space. Values past either int64 end, or too many hours, are invalid rather
// than wrapped.
TEST(ParseDurationTest, RejectsWithGoMessages) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"-3", R"(time: missing unit in duration "-3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1m 30s", R"(time: unknown unit "m " in duration "1m 30s")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"5S", R"(time: unknown unit "S" in duration "5S")"},
      {"3\xc2\xb5x", R"(time: unknown unit "\xc2\xb5x" in duration "3\xc2\xb5x")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036s854ms775us808ns", R"(time: invalid duration "9223372036s854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const Case& c : cases) {
    // Some inputs hold bytes outside printable ASCII, so the trace shows them through Quote.
    SCOPED_TRACE(Quote(c.input));
    auto parsed = ParseDuration(c.input);
    // On an unexpected success the parsed count is printed, since there is no error to show.
    ASSERT_FALSE(parsed) << parsed->count();
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Below one second the text uses the largest unit that fits, with a trimmed fraction: 1100 ns
// gives 1.1 microseconds and 2200 microseconds gives 2.2ms. From one second up it is h, m and s,
// and zero minutes and seconds are still written once a larger unit appears, as in 1h0m0s.
// Fractions of a second keep up to nine digits, as 8m0.000000001s shows.
TEST(FormatDurationTest, PrintsLikeGo) {
  struct Case {
    nanoseconds duration;
    std::string text;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\xc2\xb5s"},
      {nanoseconds(1100), "1.1\xc2\xb5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(250), "250ms"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(3300), "3.3s"},
      {seconds(90), "1m30s"},
      {seconds(-90), "-1m30s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {minutes(90), "1h30m0s"},
      {nanoseconds(k_max), "2562047h47m16.854775807s"},
      {nanoseconds(k_min), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(c.duration), c.text);
    // Each expected text must parse back to the exact count, both int64 limits included.
    auto back = ParseDuration(c.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->count(), c.duration.count());
  }
}

}  // namespace
}  // namespace tessaline::util
