/*
 * Tests ReadJSON, which parses text into nlohmann::ordered_json. Every member is kept in text
 * order, duplicate keys included, and integers stay integers of the matching signedness. Content
 * after the first value is refused unless first_value_only is set. Each error reports the byte
 * offset and the parser's reason but never the input bytes. Nesting 200000 levels deep is read and
 * destroyed in full. ToCompactJSON turns the values read back into text for comparison.
 */
#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/json_output.hpp"

namespace tessaline::util {
namespace {

using Json = nlohmann::ordered_json;

TEST(ReadJSON, KeepsEveryMemberInTheOrderOfTheTextDuplicatesIncluded) {
  // "b" and "a" each appear twice at the top level, and the nested object repeats "y", so a reader
  // that merged duplicates would drop members.
  const std::string text = R"({"b":1,"a":2,"b":null,"B":{"x":[1,{"y":"z","y":[]}]},"a":true})";
  auto document = ReadJSON(text);
  ASSERT_TRUE(document) << document.error().message();
  std::vector<std::pair<std::string, std::string>> members;
  // Walking the stored object_t visits members in storage order, duplicates included, which the
  // object's keyed lookup would not show.
  for (const auto& [name, value] : document->get_ref<const Json::object_t&>()) {
    members.emplace_back(name, ToCompactJSON(value));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"b", "1"}, {"a", "2"}, {"b", "null"}, {"B", R"({"x":[1,{"y":"z","y":[]}]})"}, {"a", "true"},
  };
  EXPECT_EQ(members, expected);
  // Writing the document back reproduces the input exactly, so nothing was reordered, merged or
  // dropped at any depth.
  EXPECT_EQ(ToCompactJSON(*document), text);
}

TEST(ReadJSON, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  // A non-negative integer that fits in uint64 reads as unsigned, and a negative one that fits in
  // int64 reads as signed, "-0" included.
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"-0", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      // Beyond the integer ranges, and anything with a fraction or an exponent.
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
  };
  for (const Case& c : cases) {
    auto value = ReadJSON(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
}

TEST(ReadJSON, WhatFollowsTheValueIsRefusedUnlessOnlyTheFirstIsAskedFor) {
  // Three kinds of trailing content: a second value, a non-JSON word and a stray closing bracket.
  for (const char* text : {R"({"a":1} {"a":2})", R"({"a":1} junk)", R"({"a":1}])"}) {
    // With first_value_only the reader stops after one complete value and ignores the rest;
    // without it the same text is an error.
    auto first = ReadJSON(text, {.first_value_only = true});
    ASSERT_TRUE(first) << text << ": " << first.error().message();
    EXPECT_EQ(ToCompactJSON(*first), R"({"a":1})");
    auto whole = ReadJSON(text);
    ASSERT_FALSE(whole) << text;
    EXPECT_TRUE(whole.error().message().starts_with("invalid JSON at byte ")) << text;
  }
  // Whitespace before and after the value is not trailing content.
  auto spaced = ReadJSON(" \t\r\n{} \n");
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_TRUE(spaced->is_object());
}

TEST(ReadJSON, ErrorsGiveTheOffsetAndTheReasonWithoutEchoingTheInput) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each offset is where the parser stopped. In {"a":1,} byte 7 is the closing brace where a key
  // was expected. In "{} {}" byte 3 is the second brace after the space. For 100000 opening
  // brackets the offset is the end of input.
  const std::vector<Case> cases = {
      {"",
       "invalid JSON at byte 0: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {R"({"a":1,})",
       "invalid JSON at byte 7: syntax error while parsing object key - unexpected '}'; expected "
       "string literal"},
      {"{} {}",
       "invalid JSON at byte 3: syntax error while parsing value - unexpected '{'; expected end "
       "of input"},
      // The parser would quote the text it read last; the bytes of the input stay out of the
      // message, whatever they are.
      {"{\"a\":\"caf\xE9\"}",
       "invalid JSON at byte 10: syntax error while parsing value - invalid string: ill-formed "
       "UTF-8 byte"},
      {"{\"a\":\"\x1b[31m\"}",
       "invalid JSON at byte 6: syntax error while parsing value - invalid string: control "
       "character U+001B (ESC) must be escaped to \\u001B"},
      {R"(["\ud800"])",
       "invalid JSON at byte 8: syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"[1e400]", "invalid JSON at byte 5: number overflow parsing '1e400'"},
      {std::string(100000, '['),
       "invalid JSON at byte 100000: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
  };
  // Traces show only the first 20 bytes of the text, because one case is 100000 bytes long.
  for (const Case& c : cases) {
    auto value = ReadJSON(c.text);
    ASSERT_FALSE(value) << c.text.substr(0, 20);
    EXPECT_EQ(value.error().message(), c.message) << c.text.substr(0, 20);
  }
}

TEST(ReadJSON, DeepNestingIsReadAndFreedWithoutRecursion) {
  // The depth is chosen so that spending one stack frame per level, whether reading or freeing,
  // would put the stack at risk.
  constexpr size_t k_depth = 200000;
  // Members after a deep one: the object grows with the deep value in it, which must move, never
  // be copied.
  auto arrays = ReadJSON("{\"x\":" + std::string(k_depth, '[') + std::string(k_depth, ']') +
                         R"(,"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})");
  ASSERT_TRUE(arrays) << arrays.error().message();
  // The outer object holds "x" plus the nine members "a" through "i", ten in all.
  EXPECT_EQ(arrays->size(), 10u);

  std::string text;
  // This builds {"k":{"k":...1...}} with k_depth object levels around the number.
  for (size_t i = 0; i < k_depth; ++i) text += "{\"k\":";
  text += "1" + std::string(k_depth, '}');
  auto objects = ReadJSON(text);
  ASSERT_TRUE(objects) << objects.error().message();
  const Json* inner = &*objects;
  size_t depth = 0;
  // Each level is entered through front() in a loop rather than by recursion, and the loop ends at
  // the innermost value, which must be 1.
  while (inner->is_object()) {
    inner = &inner->get_ref<const Json::object_t&>().front().second;
    ++depth;
  }
  EXPECT_EQ(depth, k_depth);
  EXPECT_EQ(*inner, 1);
}

}  // namespace
}  // namespace tessaline::util
