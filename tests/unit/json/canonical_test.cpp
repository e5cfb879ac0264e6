/*
 * Checks CanonicalizeJSON and canonicalManifestPayload. The expected behaviour: object members are
 * sorted by the UTF-16 code units of their decoded keys, white space is dropped, and number texts
 * are kept as written. Invalid UTF-8 and lone surrogates become U+FFFD, the last of repeated keys
 * is kept, and only the first JSON value is read. Expected outputs come from vector files,
 * hand-written cases, or references built here: to_utf16 gives an independent key order, and Node
 * trees are written out both scrambled and in reference canonical form. canonical_in_place drives
 * CanonicalWriter through Read, so the in-place ordering path must produce the same bytes as the
 * default path.
 */
#include "json/canonical.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::json {
namespace {

// Turns a failure into a string starting with "ERROR: ", so outputs and error messages can be
// compared with a single EXPECT_EQ.
std::string canonical(std::string_view input) {
  auto out = CanonicalizeJSON(input);
  if (!out) return "ERROR: " + out.error().message();
  return *out;
}

// As canonical(), with every object that is not in order already left where it was written and
// read in order: the way large objects are put in order, here for objects of any size.
std::string canonical_in_place(std::string_view input) {
  // The writer is sized to the input, and its {0, 0} argument sends objects of any size through
  // the in-place ordering.
  CanonicalWriter writer(input.size(), std::nullopt, {0, 0});
  // Read yields a value only on failure. A writer error is reported when there is one; otherwise
  // the reader's detailed message is used.
  if (auto failed = Read(input, writer, ReadExtent::first_value)) {
    return "ERROR: " + (writer.error() ? writer.error()->message() : failed->detailed);
  }
  // take() is called on an rvalue, so the writer is not used after this.
  return std::move(writer).take().str();
}

// The RFC 8785 reference inputs, with the expected output under our number rule.
class CanonicalVectorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CanonicalVectorTest, MatchesExpectedBytes) {
  // TESSALINE_SOURCE_DIR locates the source tree, so the vectors are found whatever the working
  // directory is. Each vector has input and expected files of the same name.
  const std::string dir = std::string(TESSALINE_SOURCE_DIR) + "/tests/vectors/canonical-json/";
  const std::string input = testing::read_file(dir + "input/" + GetParam());
  const std::string expected = testing::read_file(dir + "expected/" + GetParam());
  // Stops the test if a vector reads as empty, rather than going on to compare empty text.
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(canonical(input), expected);
  // The canonical form is a fixed point.
  EXPECT_EQ(canonical(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(RFC8785, CanonicalVectorTest,
                         ::testing::Values("arrays.json", "french.json", "structures.json",
                                           "unicode.json", "values.json", "weird.json"));

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CanonicalizeJSONTest, Cases) {
  const Case cases[] = {
      {"members sorted, no white space", R"({ "b" : 1 , "a" : [ true , null , "x" ] })",
       R"({"a":[true,null,"x"],"b":1})"},
      {"numbers keep their text", R"({"n": 1.50, "m": 1e3, "z": -0, "h": 100, "e": 2E-7})",
       R"({"e":2E-7,"h":100,"m":1e3,"n":1.50,"z":-0})"},
      {"big integers are not rounded", "[123456789012345678901234567890]",
       "[123456789012345678901234567890]"},
      {"supplementary sorts before U+FFFC", "{\"\xef\xbf\xbc\":2,\"\xf0\x9f\x98\x80\":1}",
       "{\"\xf0\x9f\x98\x80\":1,\"\xef\xbf\xbc\":2}"},
      {"supplementary sorts after U+D7FF", "{\"\xf0\x9f\x98\x80\":1,\"\xed\x9f\xbf\":2}",
       "{\"\xed\x9f\xbf\":2,\"\xf0\x9f\x98\x80\":1}"},
      {"upper case before lower case", R"({"a":1,"B":2})", R"({"B":2,"a":1})"},
      {"prefix sorts first", R"({"abc":1,"ab":2,"":3})", R"({"":3,"ab":2,"abc":1})"},
      {"control characters", "[\"\\u001f\\u0000\\t\\n\\r\\b\\f\\u000b\"]",
       R"(["\u001f\u0000\t\n\r\b\f\u000b"])"},
      {"slash, DEL and non-ASCII unescaped", "[\"a\\/b\\u007f\\u00e9\\u2028\\u2029\"]",
       "[\"a/b\x7f\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\"]"},
      {"quote and backslash", R"(["\"\\"])", R"(["\"\\"])"},
      {"html characters stay", R"(["<>&"])", R"(["<>&"])"},
      {"escaped letters become plain", R"(["\u0041\u0062"])", R"(["Ab"])"},
      {"surrogate pair", R"(["\ud83d\ude00"])", "[\"\xf0\x9f\x98\x80\"]"},
      {"lone high surrogate", R"(["\ud83dx"])", "[\"\xef\xbf\xbdx\"]"},
      {"lone low surrogate", R"(["\ude00"])", "[\"\xef\xbf\xbd\"]"},
      {"high surrogate before another escape", R"(["\ud83d\u0041"])",
       "[\"\xef\xbf\xbd"
       "A\"]"},
      {"invalid UTF-8 byte",
       "[\"a\xff"
       "b\"]",
       "[\"a\xef\xbf\xbd"
       "b\"]"},
      {"truncated sequence, one U+FFFD per byte", "[\"\xe2\x82\"]",
       "[\"\xef\xbf\xbd\xef\xbf\xbd\"]"},
      {"invalid UTF-8 in a key", "{\"\xc0\":1}", "{\"\xef\xbf\xbd\":1}"},
      {"later of equal keys wins", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"equal keys after escape resolution", R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {"keys written with escapes", R"({"b\n":1,"a\"":2,"b\u000a":3})", R"({"a\"":2,"b\n":3})"},
      {"only the first value is read", R"({"a":1} trailing {garbage)", R"({"a":1})"},
      {"number followed by text", "12x", "12"},
      {"leading white space", " \t\r\n[1]", "[1]"},
      {"empty object", "{ }", "{}"},
      {"empty array", "[ ]", "[]"},
      {"scalars", "\"x\"", "\"x\""},
      {"nested", R"({"z":{"y":[{"b":1,"a":2}]}})", R"({"z":{"y":[{"a":2,"b":1}]}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical(c.input), c.expected) << c.name;
  }
}

TEST(CanonicalizeJSONTest, RejectsInvalidJSON) {
  // Offsets are zero-based byte positions of the character named; for example, "trux" fails at
  // offset 3, the 'x'. Input that ends early carries no offset.
  const Case cases[] = {
      {"empty", "", "jcs: parse json: unexpected end of JSON input"},
      {"bare word", "nul", "jcs: parse json: unexpected end of JSON input"},
      {"wrong literal", "trux",
       "jcs: parse json: invalid character 'x' in literal true (expecting 'e') (offset 3)"},
      {"trailing comma", "[1,]",
       "jcs: parse json: invalid character ']' looking for beginning of value (offset 3)"},
      {"unterminated object", R"({"a":1)", "jcs: parse json: unexpected end of JSON input"},
      {"missing colon", R"({"a" 1})",
       "jcs: parse json: invalid character '1' after object key (offset 5)"},
      {"unquoted key", "{a:1}",
       "jcs: parse json: invalid character 'a' looking for beginning of object key string "
       "(offset 1)"},
      {"raw control character", "[\"a\x01\"]",
       "jcs: parse json: invalid character '\\x01' in string literal (offset 3)"},
      {"bad escape", R"(["\x"])",
       "jcs: parse json: invalid character 'x' in string escape code (offset 3)"},
      {"short unicode escape", R"(["\u12"])",
       "jcs: parse json: invalid character '\"' in \\u hexadecimal character escape (offset 6)"},
      {"leading plus", "+1",
       "jcs: parse json: invalid character '+' looking for beginning of value (offset 0)"},
      {"missing fraction", "[1.]",
       "jcs: parse json: invalid character ']' after decimal point in numeric literal (offset 3)"},
      {"missing exponent", "[1e]",
       "jcs: parse json: invalid character ']' in exponent of numeric literal (offset 3)"},
      {"lone minus", "[-]", "jcs: parse json: invalid character ']' in numeric literal (offset 2)"},
      {"byte order mark", "\xef\xbb\xbf{}",
       "jcs: parse json: invalid character '\\xef' looking for beginning of value (offset 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical(c.input), "ERROR: " + c.expected) << c.name;
  }
}

// 10000 nested arrays is the deepest input accepted. One more level must return an error, not
// crash.
TEST(CanonicalizeJSONTest, DeepNestingFailsInsteadOfCrashing) {
  EXPECT_EQ(canonical(std::string(10000, '[') + std::string(10000, ']')),
            std::string(10000, '[') + std::string(10000, ']'));
  EXPECT_EQ(canonical(std::string(10001, '[') + std::string(10001, ']')),
            "ERROR: jcs: parse json: exceeded max depth");
}

// Only the top-level member named by the second argument is removed. The nested "signatures"
// inside "security" stays, and the rest is canonicalized as usual, with 1.0 kept as its text.
TEST(CanonicalManifestPayloadTest, RemovesOnlyTopLevelSignatures) {
  const std::string raw = R"({
    "version": "1.0",
    "signatures": [{"keyid": "k", "sig": "AAAA"}],
    "blobs": {"x": 1},
    "future_field": [1.0],
    "security": {"signatures": ["kept"], "fips_mode": true},
    "id": "app"
  })";
  auto out = canonicalManifestPayload(raw, "signatures");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, R"({"blobs":{"x":1},"future_field":[1.0],"id":"app",)"
                  R"("security":{"fips_mode":true,"signatures":["kept"]},"version":"1.0"})");
}

TEST(CanonicalManifestPayloadTest, RemovesEveryDuplicateOfTheMember) {
  // Every copy of the named member is removed, not only the one that would have won as the last.
  auto out = canonicalManifestPayload(R"({"signatures":[1],"a":1,"signatures":[2]})", "signatures");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"a":1})");
}

TEST(CanonicalManifestPayloadTest, Errors) {
  // Input that parses but is not an object is refused, and the message names the kind of value
  // found.
  const Case cases[] = {
      {"array", "[1,2]", "jcs: parse manifest object: expected a JSON object, found array"},
      {"string", "\"x\"", "jcs: parse manifest object: expected a JSON object, found string"},
      {"null", "null", "jcs: parse manifest object: expected a JSON object, found null"},
      {"syntax", R"({"a":})",
       "jcs: parse manifest object: invalid character '}' looking for beginning of value "
       "(offset 5)"},
      {"empty", "", "jcs: parse manifest object: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto out = canonicalManifestPayload(c.input, "signatures");
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message(), c.expected) << c.name;
  }
}

TEST(CanonicalManifestPayloadTest, WhiteSpaceAndOrderNeverChangeOutput) {
  // The removed member's value does not matter: an empty array and null give the same result.
  auto a =
      canonicalManifestPayload(R"({"b":{"d":1,"c":2},"a":[1,2],"signatures":[]})", "signatures");
  auto b = canonicalManifestPayload(
      "\n{ \"a\" : [ 1 ,\n 2 ] ,\t\"signatures\":null, \"b\" : { \"c\" : 2 , \"d\" : 1 } }\n",
      "signatures");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, R"({"a":[1,2],"b":{"c":2,"d":1}})");
}

// UTF-16 form of valid UTF-8, for an independent reference order.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Valid UTF-8 is assumed: the lead byte alone decides the length, and continuation bytes are not
  // checked.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F;
      n = 3;
    } else {
      cp = b & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // For U+1F600, cp - 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D, and its low ten
    // bits, 0x200, give DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

TEST(CanonicalizeJSONTest, LargeObjectsSortLikeUTF16) {
  // Enough members for the large-object sort, mixing keys whose UTF-16 order differs from their
  // byte order with plain ones and keys written with escapes, in a scrambled order, with
  // duplicates.
  const std::vector<std::string> pieces = {
      "a",     "B", "\\u00e9", "\\uFFFC", "\\ud83d\\ude00", "\\ue000",
      "/usr/", "z", "\\ud7ff", "0",       "\\\"",           "\\t"};
  std::vector<std::string> keys;
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (size_t j = 0; j < 4; ++j)
      keys.push_back(pieces[(i * 7 + j * 3) % pieces.size()] + pieces[j]);
  }
  std::string input = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    input += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  }
  input += "}";
  auto out = CanonicalizeJSON(input);
  ASSERT_TRUE(out) << out.error().message();
  // Read the keys back (as the reader decodes them) and check their order independently.
  struct Keys final : Handler {
    std::vector<std::u16string> order;
    bool Null() override { return true; }
    bool Bool(bool) override { return true; }
    bool Number(std::string_view) override { return true; }
    bool String(std::string_view) override { return true; }
    bool Key(std::string_view key) override {
      order.push_back(to_utf16(key));
      return true;
    }
    bool StartObject() override { return true; }
    bool EndObject(const Indices*) override { return true; }
    bool StartArray() override { return true; }
    bool EndArray() override { return true; }
  } written;
  // Read yields nothing on success, so the output must parse.
  ASSERT_FALSE(Read(*out, written, ReadExtent::whole_text));
  const std::vector<std::u16string>& order = written.order;
  // u16string compares by code unit, so a sorted list with no equal neighbours means strictly
  // increasing UTF-16 order with duplicates merged. More than 16 distinct keys must survive.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  EXPECT_GT(order.size(), 16u);
  EXPECT_EQ(*CanonicalizeJSON(*out), *out);
  EXPECT_EQ(canonical_in_place(input), *out);
}

// A large object without keys from U+E000 up is put in order by its keys' bytes: paths sharing
// long directories, keys that end where another goes on, a control character (written escaped,
// so that its escape sorts differently from it) and repeated keys, of which the last value stays.
TEST(CanonicalizeJSONTest, LargeObjectsOfPlainKeysKeepTheLastOfRepeatedKeys) {
  const std::vector<std::pair<std::string, std::string>> pieces = {
      // JSON form, bytes
      {"/usr/lib/python3.11/site-packages/", "/usr/lib/python3.11/site-packages/"},
      {"/usr/lib/python3.11/site", "/usr/lib/python3.11/site"},
      {"/usr/", "/usr/"},
      {"a\\\\u0001", "a\\u0001"},
      {"a\\u0001", std::string("a\x01")},
      {"\\u00e9t\\u00e9", "\xc3\xa9t\xc3\xa9"},
      {"", ""},
      {"z", "z"}};
  // std::map orders std::string by unsigned byte, which is the order required here. Assigning
  // again keeps the latest value, as the canonicalizer must.
  std::map<std::string, std::string> last;  // key bytes -> value
  std::string input = "{";
  size_t n = 0;
  // Three rounds of 8 by 8 give 192 members. The rounds shift only the first piece, so keys recur,
  // and the value with the highest n must win.
  for (size_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      for (size_t j = 0; j < pieces.size(); ++j) {
        const auto& a = pieces[(i * 5 + round) % pieces.size()];
        const auto& b = pieces[(j * 3 + i) % pieces.size()];
        const std::string value = std::to_string(n++);
        input += (input.size() > 1 ? ",\"" : "\"") + a.first + b.first + "\":" + value;
        last[a.second + b.second] = value;
      }
    }
  }
  input += "}";
  std::string expected = "{";
  for (const auto& [key, value] : last) {
    std::string written;
    // Only byte 0x01 and the backslash need escaping in the expected output; the é bytes are
    // written raw.
    for (char c : key) {
      if (c == '\x01') {
        written += "\\u0001";
      } else if (c == '\\') {
        written += "\\\\";
      } else {
        written += c;
      }
    }
    expected += (expected.size() > 1 ? ",\"" : "\"") + written + "\":" + value;
  }
  expected += "}";
  EXPECT_GT(last.size(), 16u);
  EXPECT_EQ(canonical(input), expected);
  EXPECT_EQ(canonical_in_place(input), expected);
}

TEST(CanonicalizeJSONTest, EscapesAtEveryPositionOfLongStrings) {
  // One escape or invalid byte is placed at each offset from 0 to 19 among 19 plain characters,
  // and each must be rewritten wherever it falls.
  for (size_t at = 0; at < 20; ++at) {
    for (const auto& [raw, written] :
         {std::pair{"\\u0001", "\\u0001"}, std::pair{"\\\"", "\\\""}, std::pair{"\\\\", "\\\\"},
          std::pair{"\\u00e9", "\xc3\xa9"}, std::pair{"\xff", "\xef\xbf\xbd"}}) {
      const std::string before(at, 'x');
      const std::string after(19 - at, 'y');
      EXPECT_EQ(canonical("[\"" + before + raw + after + "\"]"),
                "[\"" + before + written + after + "\"]")
          << at << " " << raw;
    }
  }
}

// Outputs checked against an independent canonicalizer (Python's json module keeping number
// texts, with the same UTF-16 key order): repeated keys, escapes in keys, keys that sort
// differently by UTF-16 than by bytes, large members that move, and text after the value.
TEST(CanonicalizeJSONTest, ReferenceOutputs) {
  // A 5000-character string makes a member that sorting must move past short ones.
  const std::string big(5000, 'x');
  const Case cases[] = {
      {"later of repeated objects",
       R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null},"a":{"only":"later"}})",
       R"({"a":{"only":"later"},"b":1})"},
      {"repeated top-level signatures",
       R"({"id":"x","signatures":[1],"nested":{"signatures":[2]},"signatures":{"again":3}})",
       R"({"id":"x","nested":{"signatures":[2]},"signatures":{"again":3}})"},
      {"escaped keys",
       R"({"sign\u0061tures":1,"k\u00e9y":"v\ud83d\ude00","\ud83d":"lone","":"empty"})",
       "{\"\":\"empty\",\"k\xc3\xa9y\":\"v\xf0\x9f\x98\x80\",\"signatures\":1,\"\xef\xbf\xbd\":"
       "\"lone\"}"},
      {"UTF-16 order",
       "{\"\xef\xbf\xbc\":2,\"\xf0\x9f\x98\x80\":1,\"\xee\x80\x80\":3,\"\xed\x9f\xbf\":4}",
       "{\"\xed\x9f\xbf\":4,\"\xf0\x9f\x98\x80\":1,\"\xee\x80\x80\":3,\"\xef\xbf\xbc\":2}"},
      {"empty containers", R"({"c":[],"b":{},"a":[{}],"a":[[]]})", R"({"a":[[]],"b":{},"c":[]})"},
      {"large member first", R"({"z":")" + big + R"(","a":1,"m":2})",
       R"({"a":1,"m":2,"z":")" + big + R"("})"},
      {"large member last", R"({"m":2,"a":1,"z":")" + big + R"("})",
       R"({"a":1,"m":2,"z":")" + big + R"("})"},
      {"large member between repeated keys",
       R"({"a":1,"z":")" + big + R"(","a":2,"b":[)" + std::string(100, '7') + "]}",
       R"({"a":2,"b":[)" + std::string(100, '7') + R"(],"z":")" + big + R"("})"},
      {"file list",
       R"({"files":{"/b":{"type":"file","hash":"h","mode":420},"/a":{"type":"dir"}},"id":"i"})",
       R"({"files":{"/a":{"type":"dir"},"/b":{"hash":"h","mode":420,"type":"file"}},"id":"i"})"},
      {"string escapes", "[\"\\u001f\\u0000\\t\\n\\/\\\"\\\\\\u007f\\u00e9\\u2028\", \"\x7f\"]",
       "[\"\\u001f\\u0000\\t\\n/\\\"\\\\\x7f\xc3\xa9\xe2\x80\xa8\",\"\x7f\"]"},
      {"number texts", R"({"n":[-0,1.50,1e3,2E-7,3e+10,100]})",
       R"({"n":[-0,1.50,1e3,2E-7,3e+10,100]})"},
      {"white space", " \n\t{ \"a\" : 1 , \"b\" : [ true , false , null ] }\r\n",
       R"({"a":1,"b":[true,false,null]})"},
      {"text after an object", R"({"b":1,"a":2} trailing)", R"({"a":2,"b":1})"},
      {"invalid UTF-8 in values", "{\"a\":\"\xff\",\"b\":\"\xc3\x28\"}",
       "{\"a\":\"\xef\xbf\xbd\",\"b\":\"\xef\xbf\xbd(\"}"},
      {"nesting", std::string(2000, '[') + std::string(2000, ']'),
       std::string(2000, '[') + std::string(2000, ']')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical(c.input), c.expected) << c.name;
    EXPECT_EQ(canonical_in_place(c.input), c.expected) << c.name;
    EXPECT_EQ(canonical(c.expected), c.expected) << c.name;
    // As a payload, an object loses only its top-level "signatures".
    if (c.input.find('{') == c.input.find_first_not_of(" \n\t")) {
      auto payload = canonicalManifestPayload(c.input, "signatures");
      ASSERT_TRUE(payload) << c.name << ": " << payload.error().message();
      EXPECT_EQ(*payload, *canonicalManifestPayload(c.expected, "signatures")) << c.name;
      EXPECT_EQ(payload->find("\"signatures\":{\"again\""), std::string::npos) << c.name;
    }
  }
  // Numbers beyond the range of a double are refused by the reader, as by the manifest decoder.
  EXPECT_EQ(canonical("[1e400]"), "ERROR: jcs: parse json: number out of range (offset 1)");
}

// A document built in the test, written out scrambled and canonicalized independently: object
// members in the UTF-16 order of their keys, the last of repeated keys kept.
struct Node {
  std::string scalar;  // a JSON literal, when the node is neither array nor object
  bool array = false;
  bool object = false;
  // Array elements use empty keys. Object keys are raw bytes written unescaped, so they must need
  // no escaping.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> members;  // keys as bytes
};

std::string reference(const Node& node) {
  if (node.array) {
    std::string out = "[";
    for (size_t i = 0; i < node.members.size(); ++i) {
      out += (i ? "," : "") + reference(*node.members[i].second);
    }
    return out + "]";
  }
  if (!node.object) return node.scalar;
  // Keyed by UTF-16 form, the map yields code-unit order, and a later member with an equal key
  // overwrites the earlier one.
  std::map<std::u16string, const std::pair<std::string, std::unique_ptr<Node>>*> last;
  for (const auto& member : node.members) last[to_utf16(member.first)] = &member;
  std::string out = "{";
  for (const auto& [order, member] : last) {
    out += (out.size() > 1 ? ",\"" : "\"") + member->first + "\":" + reference(*member->second);
  }
  return out + "}";
}

// Written with white space between tokens.
std::string scrambled(const Node& node) {
  if (!node.array && !node.object) return node.scalar;
  std::string out = node.array ? "[ " : "{\n  ";
  for (size_t i = 0; i < node.members.size(); ++i) {
    if (i) out += " ,\n  ";
    if (node.object) out += "\"" + node.members[i].first + "\" : ";
    out += scrambled(*node.members[i].second);
  }
  return out + (node.array ? " ]" : "\n}");
}

std::unique_ptr<Node> scalar(std::string text) {
  auto node = std::make_unique<Node>();
  node->scalar = std::move(text);
  return node;
}

// An object of `count` members, each a small file entry under a shuffled path, some of them
// repeated; keys from U+E000 up make it order by UTF-16 code units instead of bytes.
std::unique_ptr<Node> file_list(std::mt19937& random, size_t count, bool utf16_keys) {
  auto node = std::make_unique<Node>();
  node->object = true;
  for (size_t i = 0; i < count; ++i) {
    // Numbers are drawn from count*3/4 + 1 values, 676 for 900 members, so some paths must repeat.
    std::string path = "/usr/share/doc/package-" + std::to_string(random() % (count * 3 / 4 + 1));
    // On every seventh member, U+E000 or U+1F600 is appended in turn. These two order oppositely
    // by bytes and by UTF-16.
    if (utf16_keys && i % 7 == 0) path += i % 2 ? "\xee\x80\x80" : "\xf0\x9f\x98\x80";
    auto entry = std::make_unique<Node>();
    entry->object = true;
    // Entry members are written out of order, so every entry needs reordering too.
    entry->members.emplace_back("type", scalar("\"file\""));
    entry->members.emplace_back("mode", scalar(std::to_string(420 + i % 3)));
    entry->members.emplace_back("hash", scalar("\"sha256:" + std::string(64, 'a' + i % 6) + "\""));
    node->members.emplace_back(path, std::move(entry));
  }
  return node;
}

// Large objects (beyond what is rewritten in place) inside large objects, inside arrays and in
// repeated members that are dropped, at the top of a document that is an object or an array.
TEST(CanonicalizeJSONTest, LargeObjectsAtAnyPlaceMatchAReference) {
  std::mt19937 random(7);
  const auto large = [&](bool utf16) { return file_list(random, 900, utf16); };
  std::vector<std::unique_ptr<Node>> documents;
  for (bool utf16 : {false, true}) {
    auto root = std::make_unique<Node>();
    root->object = true;
    root->members.emplace_back("version", scalar("\"1\""));
    root->members.emplace_back("files", large(utf16));
    root->members.emplace_back("id", scalar("\"x\""));
    // A large object whose members hold large objects and arrays of them.
    auto outer = large(utf16);
    // Member 3 and the last member of the large object are replaced; the nested large objects use
    // the other key kind.
    outer->members[3].second = large(!utf16);
    auto list = std::make_unique<Node>();
    list->array = true;
    list->members.emplace_back("", large(utf16));
    list->members.emplace_back("", scalar("null"));
    list->members.emplace_back("", large(!utf16));
    outer->members[outer->members.size() - 1].second = std::move(list);
    root->members.emplace_back("blobs", std::move(outer));
    // A repeated key: the first value, with a large object in it, is dropped.
    root->members.emplace_back("files", large(utf16));
    documents.push_back(std::move(root));
  }
  // Many tiny members, which alone would be rewritten in order, around one large object.
  auto tiny = std::make_unique<Node>();
  tiny->object = true;
  // 3000 members over at most 2500 keys, so keys repeat; member 1500 becomes a large object.
  for (size_t i = 0; i < 3000; ++i) {
    tiny->members.emplace_back("k" + std::to_string(random() % 2500), scalar(std::to_string(i)));
  }
  tiny->members[1500].second = large(false);
  documents.push_back(std::move(tiny));
  auto array_root = std::make_unique<Node>();
  array_root->array = true;
  array_root->members.emplace_back("", large(false));
  array_root->members.emplace_back("", large(true));
  documents.push_back(std::move(array_root));
  for (const auto& document : documents) {
    const std::string input = scrambled(*document);
    // Every input exceeds 1 << 17 bytes, that is 128 KiB.
    ASSERT_GT(input.size(), size_t{1} << 17);
    const std::string expected = reference(*document);
    EXPECT_EQ(canonical(input), expected);
    // The payload is checked only for object documents. None has a "signatures" member, so the
    // payload must equal the reference.
    if (!document->object) continue;
    // As a payload: the same bytes, however they are held.
    auto payload = canonicalManifestPayload(input, "signatures");
    ASSERT_TRUE(payload) << payload.error().message();
    EXPECT_EQ(*payload, expected);
  }
}

TEST(Utf16LessTest, OrdersByCodeUnits) {
  // U+1F600 comes before U+FFFC although its bytes are greater. Equal strings are not less, and a
  // prefix is less than a longer string.
  EXPECT_TRUE(UTF16Less("\xf0\x9f\x98\x80", "\xef\xbf\xbc"));  // U+1F600 < U+FFFC
  EXPECT_FALSE(UTF16Less("\xef\xbf\xbc", "\xf0\x9f\x98\x80"));
  EXPECT_TRUE(UTF16Less("\xed\x9f\xbf", "\xf0\x9f\x98\x80"));  // U+D7FF < U+1F600
  EXPECT_TRUE(UTF16Less("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"));
  EXPECT_TRUE(UTF16Less("a\xc3\xa9", "a\xc3\xaa"));
  EXPECT_FALSE(UTF16Less("ab", "ab"));
  EXPECT_TRUE(UTF16Less("ab", "abc"));
}

}  // namespace
}  // namespace tessaline::json
