// The fast reader against RapidJSON, the complete reader the manifest decoder falls back on: what
// the fast one reads must come out as the same values, and what it gives up on is left to the
// complete one.
#include "shared/json_reader.hpp"

#include <gtest/gtest.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <optional>
#include <string>

#include "shared/json_text_repair.hpp"

namespace tessaline::shared::json {
namespace {

// Each value as a short line of text.
struct Trace {
  // One line per value reported, the kind letter followed by the value's text. Both handlers write
  // the same letters, so the fast reader's run and RapidJSON's run can be compared as plain
  // strings.
  std::string out;
  void add(char kind, std::string_view text = {}) {
    out += kind;
    out += text;
    out += '\n';
  }
};

// Handler for scan(). Each callback records its value and returns whether scanning should go on.
struct ScanTrace : Trace {
  int stop_after = -1;  // stop at this value (counting from 0)
  int seen = 0;
  bool next(char kind, std::string_view text = {}) {
    add(kind, text);
    // Values are counted from 0, and the value at index stop_after is recorded before false is
    // returned. With stop_after = 3 the lines are "{", "ka", "[", "n1", and the scan ends on the
    // fourth. The default of -1 never matches, so the scan runs to the end.
    return seen++ != stop_after;
  }
  bool null() { return next('z'); }
  bool boolean(bool v) { return next(v ? 't' : 'f'); }
  bool number(std::string_view text) { return next('n', text); }
  bool string(const StringToken& t) { return next('s', t.text); }
  bool key(const StringToken& t) { return next('k', t.text); }
  bool start_object() { return next('{'); }
  bool end_object() { return next('}'); }
  bool start_array() { return next('['); }
  bool end_array() { return next(']'); }
};

// Handler for RapidJSON's SAX reader. With kParseNumbersAsStringsFlag every number arrives through
// RawNumber, so the typed number callbacks return false and would make the reference parse fail if
// ever reached.
struct RapidTrace : Trace {
  using Ch = char;
  using Size = rapidjson::SizeType;
  bool Null() { return add('z'), true; }
  bool Bool(bool v) { return add(v ? 't' : 'f'), true; }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  // RawNumber gives the number exactly as written, so "1.50" and "-2.5E-7" are compared as text,
  // the same way scan reports them.
  bool RawNumber(const char* s, Size n, bool) { return add('n', {s, n}), true; }
  bool String(const char* s, Size n, bool) { return add('s', {s, n}), true; }
  bool Key(const char* s, Size n, bool) { return add('k', {s, n}), true; }
  bool StartObject() { return add('{'), true; }
  bool EndObject(Size) { return add('}'), true; }
  bool StartArray() { return add('['), true; }
  bool EndArray(Size) { return add(']'), true; }
};

// RapidJSON's reading as the manifest decoder does it (bytes repaired first), or nothing when it
// fails.
std::optional<std::string> rapidjson_trace(std::string_view input) {
  // The repaired copy is parsed only when RepairJSONText returns one; otherwise the input bytes
  // are parsed unchanged.
  std::optional<std::string> repaired = RepairJSONText(input);
  std::string_view text = repaired ? std::string_view(*repaired) : input;
  RapidTrace trace;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Iterative parsing keeps RapidJSON's call depth flat, so the 1000-level nesting case is read
  // without deep recursion.
  constexpr unsigned k_flags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  // Requiring every byte to be consumed turns any input the parser accepted short of its end into
  // no reference at all.
  if (!reader.Parse<k_flags>(stream, trace) || stream.Tell() != text.size()) return std::nullopt;
  return trace.out;
}

// Every case here must be read to the end by the fast reader and give RapidJSON's trace line for
// line: whitespace, number spellings, repeated keys (both reported), escapes, surrogate pairs, raw
// UTF-8 and top-level scalars.
TEST(JSONReader, ReadsWhatRapidJSONReadsAsTheSameValues) {
  const std::string cases[] = {
      R"({})",
      R"([])",
      " \t\r\n{ \"a\" : [ 1 , -0 , 1.50 , 1e3 , -2.5E-7 , 3E+10 , 0.1 ] }\n",
      R"({"id":"x","n":null,"t":true,"f":false,"e":{},"a":[],"nested":[[{"b":[{}]}]]})",
      R"({"a":1,"a":2})",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac", "\u0000"])",
      R"(["\ud83d\ude00", "\ud83d", "\ude00x", "\ud83d\u0041", "\ud83d\ud83d\ude00"])",
      R"(["\\ud83d", "a\\\ud83d"])",
      "[\"caf\xC3\xA9\", \"\xF0\x9F\x98\x80\", \"\xEF\xBF\xBC\", \"\x7F\"]",
      std::string("[\"") + std::string(200, 'x') + "\\n" + std::string(50, 'y') + "\"]",
      "\"top\"",
      "42",
      "null",
      R"({"k\u00e9y":"v","files":{"/bin/sh":{"type":"file","mode":493}}})",
  };
  for (const std::string& input : cases) {
    ScanTrace scanned;
    // ASSERT ends the test at the first case the fast reader cannot finish, since the comparison
    // after it would be meaningless.
    ASSERT_EQ(scan(input, scanned), ScanOutcome::done) << input;
    const std::optional<std::string> reference = rapidjson_trace(input);
    ASSERT_TRUE(reference.has_value()) << input;
    EXPECT_EQ(scanned.out, *reference) << input;
  }
}

// Each case must come back unsupported rather than done or stopped. The cases cover broken syntax,
// trailing bytes, NUL and raw control characters, bad escapes, invalid UTF-8 and encoded
// surrogates, a byte order mark, malformed numbers, large exponents and digit runs, misspelt
// literals, and 1100 levels of nesting.
TEST(JSONReader, GivesUpOnWhatItLeavesToTheCompleteReader) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"([1,])",
      R"({"a":1} {"b":2})",
      R"({"a":1}x)",
      std::string(R"({"a":1})") + '\0',
      std::string("[\"a") + '\0' + "\"]",
      "[\"tab\tinside\"]",
      R"(["\x"])",
      R"(["\u12"])",
      R"(["\ud83d\uZZZZ"])",
      "[\"\xFF\"]",
      "[\"\xC3\x28\"]",
      "[\"\xED\xA0\x80\"]",
      "\xEF\xBB\xBF{}",
      "[01]",
      "[1.]",
      "[1e]",
      "[-]",
      "[+1]",
      "[.5]",
      "[1e400]",
      "[1e123]",
      "[" + std::string(101, '7') + "]",
      "[nul]",
      "[True]",
      std::string(1100, '[') + std::string(1100, ']'),
  };
  for (const std::string& input : cases) {
    ScanTrace scanned;
    // Only the outcome is checked; the trace may hold whatever was reported before the reader gave
    // up.
    EXPECT_EQ(scan(input, scanned), ScanOutcome::unsupported) << input;
  }
  // Right below the limits it reads.
  for (const std::string& input : {std::string("[1e99]"), "[" + std::string(100, '7') + "]",
                                   std::string(1000, '[') + std::string(1000, ']')}) {
    // Together with 1e123, 101 digits and 1100 levels above, these cases bracket the limits from
    // below. value_or("") turns a missing reference into a failed comparison instead of an
    // exception.
    ScanTrace scanned;
    EXPECT_EQ(scan(input, scanned), ScanOutcome::done) << input.substr(0, 20);
    EXPECT_EQ(scanned.out, rapidjson_trace(input).value_or("")) << input.substr(0, 20);
  }
}

TEST(JSONReader, StopsWhereTheHandlerSays) {
  ScanTrace scanned;
  scanned.stop_after = 3;
  // The scan ends on "1", so the trailing text is never reached and the outcome is stopped, not
  // unsupported.
  EXPECT_EQ(scan(R"({"a":[1,2],"b":3} trailing)", scanned), ScanOutcome::stopped);
  EXPECT_EQ(scanned.out, "{\nka\n[\nn1\n");
  // A stop on a key is a stop, not a failure to read the member.
  ScanTrace on_key;
  // Index 1 is the key "a", so the scan stops before the missing colon is met.
  on_key.stop_after = 1;
  EXPECT_EQ(scan(R"({"a" 1})", on_key), ScanOutcome::stopped);
}

// verbatim is expected only when the token is the input bytes as they stand, with no escapes.
// utf16_sensitive is expected for any escape and for characters from U+E000 up, where UTF-16
// code-unit order and UTF-8 byte order can disagree. "é" and "€" lie below that range and stay
// false.
TEST(JSONReader, TellsWhichStringsAreTheirInputAndWhichMayOrderDifferently) {
  struct Case {
    std::string json;
    bool verbatim;
    bool utf16_sensitive;
  } cases[] = {
      {R"("plain")", true, false},          {"\"caf\xC3\xA9 \xE2\x82\xAC\"", true, false},
      {"\"\xEE\x80\x80\"", true, true},      // U+E000
      {"\"\xF0\x9F\x98\x80\"", true, true},  // beyond U+FFFF
      {R"("a\nb")", false, true},           {R"("\u0041")", false, true},
  };
  for (const Case& c : cases) {
    // Keeps the flags of the last string reported; every case holds exactly one string.
    struct Flags {
      bool verbatim = false, sensitive = false;
      bool null() { return true; }
      bool boolean(bool) { return true; }
      bool number(std::string_view) { return true; }
      bool string(const StringToken& t) {
        verbatim = t.verbatim;
        sensitive = t.utf16_sensitive;
        return true;
      }
      bool key(const StringToken&) { return true; }
      bool start_object() { return true; }
      bool end_object() { return true; }
      bool start_array() { return true; }
      bool end_array() { return true; }
    } flags;
    ASSERT_EQ(scan(c.json, flags), ScanOutcome::done) << c.json;
    EXPECT_EQ(flags.verbatim, c.verbatim) << c.json;
    EXPECT_EQ(flags.sensitive, c.utf16_sensitive) << c.json;
  }
}

}  // namespace
}  // namespace tessaline::shared::json
