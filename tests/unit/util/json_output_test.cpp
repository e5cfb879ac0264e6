/*
 * Tests the JSON writers. ToIndentedJSON indents by two spaces and writes empty containers as {}
 * and []; ToCompactJSON writes no whitespace at all. Both follow the value's own key order:
 * ordered_json keeps insertion order and json sorts its keys. The tests also cover
 * EscapeJSONString, the optional second argument that turns HTML-safe escaping off, and numbers.
 * Floats are written in their shortest form that reads back exactly, and NaN and infinity are
 * written as null.
 */
#include "util/json_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace tessaline::util {
namespace {

TEST(JSONOutputTest, IndentsByTwoSpacesKeepingOrderOrSortingKeys) {
  // The keys are out of alphabetical order so that ordered and sorted output differ; the object
  // also holds empty containers, null and true.
  const char* source = R"({"b":1,"a":[1,"two"],"c":{},"d":[],"e":{"x":null,"y":true}})";
  auto ordered = nlohmann::ordered_json::parse(source);
  EXPECT_EQ(ToIndentedJSON(ordered), R"({
  "b": 1,
  "a": [
    1,
    "two"
  ],
  "c": {},
  "d": [],
  "e": {
    "x": null,
    "y": true
  }
})");
  // Compact output of an ordered_json reproduces the source byte for byte.
  EXPECT_EQ(ToCompactJSON(ordered), source);

  auto sorted = nlohmann::json::parse(source);
  // nlohmann::json keeps its objects sorted by key, so the same text comes back with "a" before
  // "b".
  EXPECT_EQ(ToCompactJSON(sorted),
            R"({"a":[1,"two"],"b":1,"c":{},"d":[],"e":{"x":null,"y":true}})");
  EXPECT_EQ(ToIndentedJSON(nlohmann::json::object()), "{}");
  EXPECT_EQ(ToIndentedJSON(nlohmann::json::array()), "[]");
  EXPECT_EQ(ToIndentedJSON(nlohmann::json("x")), R"("x")");
  EXPECT_EQ(ToIndentedJSON(nlohmann::json(nullptr)), "null");
}

TEST(JSONOutputTest, EscapesStrings) {
  struct Case {
    std::string input;
    std::string html_safe;
    std::string plain;
  };
  const Case cases[] = {
      {R"(<a href="x">&</a>)", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")",
       R"("<a href=\"x\">&</a>")"},
      {"back\\slash", R"("back\\slash")", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"",
       "\"\\u0000\\u0001\\u001f\x7f\""},
      // Line and paragraph separators are always escaped.
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")", R"("a\u2028b\u2029")"},
      // Valid UTF-8 as it is; each invalid byte becomes the replacement character.
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b\xe6\x97",
       R"("a\ufffdb\ufffd\ufffd")", R"("a\ufffdb\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(EscapeJSONString(c.input, true), c.html_safe);
    EXPECT_EQ(EscapeJSONString(c.input, false), c.plain);
  }
  nlohmann::ordered_json object = {{"<key>", "a&b"}};
  EXPECT_EQ(ToCompactJSON(object), R"({"\u003ckey\u003e":"a\u0026b"})");
  // Passing false turns the HTML escaping off for keys as well as for values.
  EXPECT_EQ(ToCompactJSON(object, false), R"({"<key>":"a&b"})");
  EXPECT_EQ(ToIndentedJSON(object, false), "{\n  \"<key>\": \"a&b\"\n}");
}

TEST(JSONOutputTest, NumbersInShortestExactForm) {
  struct Case {
    nlohmann::json value;
    std::string text;
  };
  // Integers at both ends of the 64-bit ranges print exactly. A float is written in plain decimal
  // up to 1e20 and down to 0.000001, and with an exponent from 1e21 and at 1e-7 and below; -0
  // keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {1.0, "1"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {3.14, "3.14"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e300, "-2.5e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToCompactJSON(c.value), c.text);
  }
  // Every form reads back as the same double.
  for (double d :
       {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-9, 6.02214076e23, 5e-324, 1.7976931348623157e308}) {
    std::string text = FormatJSONFloat(d);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

}  // namespace
}  // namespace tessaline::util
