/*
 * Checks FormatRecord directly on hand-built Records in three layouts. JSON uses nanosecond times
 * and full escaping. Text writes key=value pairs with millisecond times and quotes only where
 * needed. Plain uses local time. The value table runs each Value kind through both JSON and Text
 * and compares only the last attribute, so the fixed header is not repeated in every case.
 */
#include <gtest/gtest.h>

#include <time.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "logging/handler.hpp"

namespace tessaline::logging {
namespace {

using namespace std::chrono_literals;

// 2024-05-01T12:00:00.123456789Z
std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)) +
         std::chrono::nanoseconds(123456789);
}

// Builds an Info record at fixed_time; tests set another level afterwards where they need one.
Record record_with(std::vector<Attr> attrs, std::string message = "hello") {
  return Record{fixed_time(), Level::Info, std::move(message), std::move(attrs)};
}

TEST(RecordLayoutTest, JSONRecordHasTimeLevelMessageThenAttributesInOrder) {
  // The duplicate "zeta" key is kept and written twice in insertion order, neither merged nor
  // sorted.
  Record record = record_with({{"zeta", "z"}, {"alpha", int64_t{-3}}, {"zeta", true}});
  record.level = Level::Warn;
  EXPECT_EQ(FormatRecord(Layout::JSON, record),
            "{\"time\":\"2024-05-01T12:00:00.123456789Z\",\"level\":\"WARN\",\"msg\":\"hello\","
            "\"zeta\":\"z\",\"alpha\":-3,\"zeta\":true}\n");
}

TEST(RecordLayoutTest, TextRecordHasMillisecondTimeAndQuotesWhereNeeded) {
  Record record = record_with({{"event", "container.start"}}, "container lifecycle event");
  record.level = Level::Error;
  EXPECT_EQ(FormatRecord(Layout::Text, record),
            "time=2024-05-01T12:00:00.123Z level=ERROR msg=\"container lifecycle event\" "
            "event=container.start\n");
}

TEST(RecordLayoutTest, ValuesInBothLayouts) {
  struct Case {
    Value value;
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"", "\"\"", "\"\""},
      {"two words", "\"two words\"", "\"two words\""},
      {"a=b", "\"a=b\"", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\"", "back\\slash"},
      {"tab\there", "\"tab\\there\"", "\"tab\\there\""},
      {"line\nbreak", "\"line\\nbreak\"", "\"line\\nbreak\""},
      {"del\x7f", "\"del\x7f\"", "\"del\\x7f\""},
      {"<html>&", "\"<html>&\"", "<html>&"},
      {"ünïcödé✓", "\"ünïcödé✓\"", "ünïcödé✓"},
      {"no\u00a0break", "\"no\u00a0break\"", "\"no\\u00a0break\""},
      {"bad\xff", "\"bad\\ufffd\"", "\"bad\\xff\""},
      {42, "42", "42"},
      {int64_t{-9007199254740993}, "-9007199254740993", "-9007199254740993"},
      {uint64_t{18446744073709551615u}, "18446744073709551615", "18446744073709551615"},
      {true, "true", "true"},
      {false, "false", "false"},
      {1.5, "1.5", "1.5"},
      {1e6, "1000000", "1e+06"},
      {123456.0, "123456", "123456"},
      {1e21, "1e+21", "1e+21"},
      {1e-7, "1e-7", "1e-07"},
      {0.0001, "0.0001", "0.0001"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\"", "NaN"},
      {-std::numeric_limits<double>::infinity(), "\"-Inf\"", "-Inf"},
      {1500ms, "1500000000", "1.5s"},
      {90s, "90000000000", "1m30s"},
      {0ns, "0", "0s"},
      {fixed_time(), "\"2024-05-01T12:00:00.123456789Z\"", "2024-05-01T12:00:00.123Z"},
      {std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)),
       "\"2024-05-01T12:00:00Z\"", "2024-05-01T12:00:00.000Z"},
      {util::Error("open /x: permission denied"), "\"open /x: permission denied\"",
       "\"open /x: permission denied\""},
      {util::Error("oops"), "\"oops\"", "oops"},
  };
  for (const Case& c : cases) {
    // Each value sits in a single attribute named k, so it is the last thing on the line.
    Record record = record_with({{"k", c.value}});
    std::string json = FormatRecord(Layout::JSON, record);
    std::string json_suffix = std::string(",\"k\":") + c.json + "}\n";
    // The size is checked first, because on a shorter line the start position would wrap around
    // and compare would throw.
    EXPECT_TRUE(json.size() >= json_suffix.size() &&
                json.compare(json.size() - json_suffix.size(), json_suffix.size(), json_suffix) ==
                    0)
        << "JSON want " << c.json << ", got " << json;
    std::string text = FormatRecord(Layout::Text, record);
    std::string text_suffix = std::string(" k=") + c.text + "\n";
    EXPECT_TRUE(text.size() >= text_suffix.size() &&
                text.compare(text.size() - text_suffix.size(), text_suffix.size(), text_suffix) ==
                    0)
        << "text want " << c.text << ", got " << text;
  }
}

// Keys follow the value rules: in Text a key with a space or quote is quoted and escaped, and JSON
// escapes the quote.
TEST(RecordLayoutTest, KeysAreEscapedAndQuotedLikeValues) {
  Record record = record_with({{"param.my key", "v"}, {"a\"b", 1}});
  EXPECT_EQ(FormatRecord(Layout::Text, record),
            "time=2024-05-01T12:00:00.123Z level=INFO msg=hello \"param.my key\"=v "
            "\"a\\\"b\"=1\n");
  EXPECT_EQ(FormatRecord(Layout::JSON, record),
            "{\"time\":\"2024-05-01T12:00:00.123456789Z\",\"level\":\"INFO\",\"msg\":\"hello\","
            "\"param.my key\":\"v\",\"a\\\"b\":1}\n");
}

TEST(RecordLayoutTest, PlainLineUsesLocalTimeAndUnquotedMessage) {
  // TZ is saved so it can be restored, and an originally unset TZ is unset again rather than left
  // empty.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  // Nine hours east of UTC, written as a POSIX rule so that no zone files are needed.
  ::setenv("TZ", "XST-9", 1);
  ::tzset();
  Record record = record_with({{"fips", false}, {"note", "two words"}}, "FIPS mode is off");
  std::string line = FormatRecord(Layout::Plain, record);
  // TZ is restored right after formatting, before any expectation can fail, so later tests see the
  // original zone.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // Twelve o'clock UTC shows as 21:00:00 nine hours east. The plain line drops the time= and msg=
  // keys and leaves the message unquoted, while attribute values keep Text quoting.
  EXPECT_EQ(line, "2024/05/01 21:00:00 INFO FIPS mode is off fips=false note=\"two words\"\n");
}

}  // namespace
}  // namespace tessaline::logging
