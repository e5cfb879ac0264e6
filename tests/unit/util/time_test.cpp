/*
 * Tests RFC 3339 parsing and formatting against fixed instants. Parsing yields a Timestamp of
 * whole seconds since the Unix epoch plus nanoseconds in [0, 999999999]. Formatting writes UTC
 * text with a chosen fraction form, and malformed input fails with messages laid out like Go's
 * time.Parse. Zoned parsing keeps the written offset next to the instant, and converting to a
 * system_clock time point fails where that clock cannot reach.
 */
#include "util/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tessaline::util {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TimeTest, ParsesKnownInstants) {
  // Each case gives the expected seconds and nanos, plus the Nano form the parsed value prints as.
  // That form is UTC, with trailing fraction zeros dropped.
  struct Case {
    std::string input;
    int64_t seconds;
    int32_t nanos;
    std::string nano_form;  // FormatRFC3339Nano of the result
  };
  // The offset is subtracted to get UTC: 14:30+02:30 minus 2:30 is 12:00Z, the same 1714564800
  // seconds. 00:30+01:00 falls back a day to 2024-04-30T23:30Z, which is 1714519800. Year 0 is
  // accepted and is a leap year: its start lies 62167219200 - 62135596800 = 31622400 seconds, that
  // is 366 days, before year 1.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"2024-05-01T12:00:00Z", 1714564800, 0, "2024-05-01T12:00:00Z"},
      {"2024-05-01T14:30:00+02:30", 1714564800, 0, "2024-05-01T12:00:00Z"},
      {"2024-05-01T07:00:00-05:00", 1714564800, 0, "2024-05-01T12:00:00Z"},
      {"2024-05-01T00:30:00+01:00", 1714519800, 0, "2024-04-30T23:30:00Z"},
      {"2024-05-01T12:00:00.5Z", 1714564800, 500000000, "2024-05-01T12:00:00.5Z"},
      {"2024-05-01T12:00:00.120Z", 1714564800, 120000000, "2024-05-01T12:00:00.12Z"},
      {"2024-05-01T12:00:00.000000001Z", 1714564800, 1, "2024-05-01T12:00:00.000000001Z"},
      {"2024-05-01T12:00:00.000Z", 1714564800, 0, "2024-05-01T12:00:00Z"},
      // Digits beyond nanoseconds are dropped, not rounded.
      {"2024-05-01T12:00:00.1234567899Z", 1714564800, 123456789, "2024-05-01T12:00:00.123456789Z"},
      {"2024-02-29T00:00:00Z", 1709164800, 0, "2024-02-29T00:00:00Z"},
      {"2000-03-01T00:00:00Z", 951868800, 0, "2000-03-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, "1969-12-31T23:59:59.5Z"},
      {"1900-01-01T00:00:00Z", -2208988800, 0, "1900-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", -62135596800, 0, "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:30:00+01:00", -62135598600, 0, "0000-12-31T23:30:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:30:00+01:00", 253402295400, 0, "9999-12-31T22:30:00Z"},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = ParseRFC3339Timestamp(c.input);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Before 1970 the seconds round down and the nanos stay non-negative. 1969-12-31T23:59:59.5Z
    // is -1 s plus 500000000 ns, not 0 s minus half a second.
    EXPECT_EQ(parsed->seconds, c.seconds);
    EXPECT_EQ(parsed->nanos, c.nanos);
    EXPECT_EQ(FormatRFC3339Nano(*parsed), c.nano_form);
  }
}

TEST(TimeTest, RejectsMalformedTextWithGoMessages) {
  struct Case {
    std::string input;
    std::string message;
  };
  // This layout text sits in the middle of every syntax message. Around it the message gives the
  // input that was left over and the layout element that failed, e.g. for "2024" that is nothing
  // left against "-".
  const std::string layout = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // Syntax errors name the remaining text and the expected element, while range errors name only
  // the field. 0000-01-01T00:30+02:30 is 22:00 on the last day of year -1 in UTC, and
  // 9999-12-31T23:30-01:00 is 00:30 in year 10000. Both are refused even though every written
  // field is in range.
  const Case cases[] = {
      {"", "parsing time \"\"" + layout + R"("" as "2006")"},
      {"2024", "parsing time \"2024\"" + layout + R"("" as "-")"},
      {"24-05-01T12:00:00Z",
       "parsing time \"24-05-01T12:00:00Z\"" + layout + R"("24-05-01T12:00:00Z" as "2006")"},
      {"2024-05-01 12:00:00Z",
       "parsing time \"2024-05-01 12:00:00Z\"" + layout + R"(" 12:00:00Z" as "T")"},
      {"2024-05-01T12:00:00",
       "parsing time \"2024-05-01T12:00:00\"" + layout + R"("" as "Z07:00")"},
      {"2024-05-01T12:00:00+0200",
       "parsing time \"2024-05-01T12:00:00+0200\"" + layout + R"("+0200" as "Z07:00")"},
      {"2024-05-01T12:00:00z",
       "parsing time \"2024-05-01T12:00:00z\"" + layout + R"("z" as "Z07:00")"},
      {"2024-05-01T12:00:00Zjunk",
       R"(parsing time "2024-05-01T12:00:00Zjunk": extra text: "junk")"},
      {"2024-05-01T12:00:00+02:00 ",
       R"(parsing time "2024-05-01T12:00:00+02:00 ": extra text: " ")"},
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2024-00-01T00:00:00Z", R"(parsing time "2024-00-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"2024-04-31T00:00:00Z", R"(parsing time "2024-04-31T00:00:00Z": day out of range)"},
      {"2024-05-01T24:00:00Z", R"(parsing time "2024-05-01T24:00:00Z": hour out of range)"},
      {"2024-05-01T12:60:00Z", R"(parsing time "2024-05-01T12:60:00Z": minute out of range)"},
      {"2024-05-01T12:00:60Z", R"(parsing time "2024-05-01T12:00:60Z": second out of range)"},
      {"2024-05-01T12:00:00+24:00",
       R"(parsing time "2024-05-01T12:00:00+24:00": time zone offset out of range)"},
      // Offsets must not carry the instant out of the years that can be written.
      {"0000-01-01T00:30:00+02:30",
       R"(parsing time "0000-01-01T00:30:00+02:30": year outside of range [0,9999] in UTC)"},
      {"9999-12-31T23:30:00-01:00",
       R"(parsing time "9999-12-31T23:30:00-01:00": year outside of range [0,9999] in UTC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = ParseRFC3339Timestamp(c.input);
    // The streamed message is evaluated only when the assertion fails, that is only when parsing
    // succeeded, so *parsed is valid there.
    ASSERT_FALSE(parsed) << FormatRFC3339Nano(*parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(TimeTest, FractionForms) {
  struct Case {
    int32_t nanos;
    std::string seconds_form, nano_form, millis_form;
  };
  // The forms differ only in the fraction. RFC3339 drops it, Nano prints up to nine digits without
  // trailing zeros, and Millis always prints three digits by truncating. So 999999999 ns gives
  // .999, and 1000 ns gives .000001 in Nano but .000 in Millis.
  const Case cases[] = {
      {0, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000Z"},
      {500000000, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {123456789, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.123456789Z",
       "2024-05-01T12:00:00.123Z"},
      {999999999, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.999999999Z",
       "2024-05-01T12:00:00.999Z"},
      {1000, "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nano_form);
    Timestamp ts{1714564800, c.nanos};
    EXPECT_EQ(FormatRFC3339(ts), c.seconds_form);
    EXPECT_EQ(FormatRFC3339Nano(ts), c.nano_form);
    EXPECT_EQ(FormatRFC3339Millis(ts), c.millis_form);
    // The same instant as a system_clock time point must format to the same three strings.
    system_clock::time_point tp{seconds(1714564800) + nanoseconds(c.nanos)};
    EXPECT_EQ(FormatRFC3339(tp), c.seconds_form);
    EXPECT_EQ(FormatRFC3339Nano(tp), c.nano_form);
    EXPECT_EQ(FormatRFC3339Millis(tp), c.millis_form);
  }
}

TEST(TimeTest, ZeroInstantAndTimesBefore1970) {
  // A default Timestamp is the zero value, which is the start of year 1, not the Unix epoch.
  Timestamp zero;
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  auto parsed = ParseRFC3339Timestamp("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, zero);

  // The system clock cannot hold year 1.
  auto clock = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_FALSE(clock);
  EXPECT_EQ(clock.error().message(),
            "time 0001-01-01T00:00:00Z is outside the range of the system clock");

  // One nanosecond before the epoch is the last nanosecond of 1969, on both types.
  system_clock::time_point before{nanoseconds(-1)};
  EXPECT_EQ(FormatRFC3339Nano(before), "1969-12-31T23:59:59.999999999Z");
  // from_time_point turns -1 ns into seconds -1 with 999999999 nanos. to_time_point returns a
  // result because it can fail outside the clock's range.
  Timestamp from_clock = Timestamp::from_time_point(before);
  EXPECT_EQ(from_clock.seconds, -1);
  EXPECT_EQ(from_clock.nanos, 999999999);
  auto back = from_clock.to_time_point();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, before);

  auto clock_time = ParseRFC3339("1969-07-20T20:17:40.25Z");
  ASSERT_TRUE(clock_time) << clock_time.error().message();
  // 165 days back to 1969-07-20 is -14256000 s. Adding 20:17:40 (73060 s) gives -14182940, and the
  // .25 s is added forward on top.
  EXPECT_EQ(clock_time->time_since_epoch(), seconds(-14182940) + nanoseconds(250000000));

  // Ordering compares seconds first and then nanos, so {-5, 999999999} comes before {-4, 0}.
  EXPECT_LT(zero, from_clock);
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
  EXPECT_LT((Timestamp{-5, 999999999}), (Timestamp{-4, 0}));
}

TEST(TimeTest, ZonedTimesKeepTheirOffset) {
  struct Case {
    const char* text;
    int32_t offset;
    const char* utc;
    const char* back;
    const char* zone;
  };
  // Offsets are signed seconds: +02:00 is 7200, -05:30 is -19800, and +23:59 is 23*3600 + 59*60 =
  // 86340, just under the +24:00 that is rejected. The Nano form of the zoned value prints its own
  // offset, while the Timestamp cast gives UTC. A zero offset prints as Z and abbreviates to UTC.
  const Case cases[] = {
      {"2026-11-02T09:15:00.5+02:00", 7200, "2026-11-02T07:15:00.5Z", "2026-11-02T09:15:00.5+02:00",
       "+0200"},
      {"2026-12-31T23:30:00-05:30", -19800, "2027-01-01T05:00:00Z", "2026-12-31T23:30:00-05:30",
       "-0530"},
      {"2026-01-01T00:00:00Z", 0, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", "UTC"},
      // No offset at all is UTC, however it is written.
      {"2026-01-01T00:00:00+00:00", 0, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", "UTC"},
      {"2026-01-01T00:00:00-00:00", 0, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", "UTC"},
      {"9999-12-31T23:59:59+23:59", 86340, "9999-12-31T00:00:59Z", "9999-12-31T23:59:59+23:59",
       "+2359"},
  };
  for (const Case& c : cases) {
    auto zoned = ParseRFC3339Zoned(c.text);
    ASSERT_TRUE(zoned) << c.text << ": " << zoned.error().message();
    EXPECT_EQ(zoned->offset_seconds, c.offset) << c.text;
    EXPECT_EQ(FormatRFC3339Nano(static_cast<const Timestamp&>(*zoned)), c.utc) << c.text;
    EXPECT_EQ(FormatRFC3339Nano(*zoned), c.back) << c.text;
    EXPECT_EQ(ZoneAbbreviation(zoned->offset_seconds), c.zone) << c.text;
    // The local fields are those of the text.
    const CivilTime local = ToCivil(*zoned);
    // The first 19 characters are the date and time without fraction or offset, so the zoned
    // format, the input and ToCivil must agree on them.
    EXPECT_EQ(FormatRFC3339(*zoned).substr(0, 19),
              fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.year, local.month, local.day,
                          local.hour, local.minute, local.second));
    EXPECT_EQ(std::string(c.text).substr(0, 19), FormatRFC3339(*zoned).substr(0, 19));
  }
  // The same instant in two zones is two different values, ordered as equal instants.
  const ZonedTimestamp a = *ParseRFC3339Zoned("2026-01-01T02:00:00+02:00");
  const ZonedTimestamp b = *ParseRFC3339Zoned("2026-01-01T00:00:00Z");
  // Equality on ZonedTimestamp includes the offset, +02:00 against 0 here, while both Timestamp
  // parts are 2026-01-01T00:00Z.
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<const Timestamp&>(a), static_cast<const Timestamp&>(b));
}

TEST(TimeTest, EveryYearRoundTrips) {
  // Format and parse agree across the whole range, leap years included.
  for (int64_t seconds = Timestamp::k_zero_seconds; seconds <= 253402300799;
       seconds += 86400 * 37 + 3601) {
    // Each step adds 37 days plus 3601 s, so successive samples fall on different days and move
    // one hour and one second later in the day. The 7 ns checks that a non-zero fraction also
    // survives the round trip.
    Timestamp ts{seconds, 7};
    auto parsed = ParseRFC3339Timestamp(FormatRFC3339Nano(ts));
    ASSERT_TRUE(parsed) << FormatRFC3339Nano(ts) << ": " << parsed.error().message();
    ASSERT_EQ(*parsed, ts) << FormatRFC3339Nano(ts);
  }
}

}  // namespace
}  // namespace tessaline::util
