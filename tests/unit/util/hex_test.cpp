/*
 * Tests the hex and base64 helpers. Hex encodes in lower case, decodes either case, and names the
 * first bad byte in its errors. Base64 covers the standard and URL alphabets, with or without
 * padding, and each standard case is decoded back after encoding. Decode errors report the byte
 * offset where the input stopped being valid.
 */
#include "util/hex.hpp"

#include <gtest/gtest.h>

namespace tessaline::util {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexEncode(""), "");
  auto decoded = HexDecode("0001ABff");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::string("\x00\x01\xab\xff", 4));
  EXPECT_TRUE(IsHex("09afAF"));
  EXPECT_FALSE(IsHex("0g"));
  EXPECT_TRUE(IsLowerHex("09af"));
  EXPECT_FALSE(IsLowerHex("09aF"));
}

TEST(HexTest, DecodeErrorsNameTheFirstBadByte) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Both "0g" and "g0" report g, so the first non-hex byte is named whichever half of a pair it
  // sits in. A newline is an error here, unlike in base64.
  const Case cases[] = {
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"g0", "encoding/hex: invalid byte: U+0067 'g'"},
      {"abc", "encoding/hex: odd length hex string"},
      // A bad last character of an odd-length text is reported before the length.
      {"abz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"a", "encoding/hex: odd length hex string"},
      {"0\n", "encoding/hex: invalid byte: U+000A"},
      {"\xff"
       "0",
       "encoding/hex: invalid byte: U+00FF '\xc3\xbf'"},
      {"00\xad"
       "0",
       "encoding/hex: invalid byte: U+00AD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = HexDecode(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(Base64Test, EncodesStandardAndURLAlphabets) {
  struct Case {
    std::string data, standard;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Base64Encode(c.data), c.standard);
    auto decoded = Base64Decode(c.standard);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, c.data);
    // The raw form is the standard text cut at the first '='. Without padding, find returns npos
    // and substr keeps the whole text.
    std::string raw = c.standard.substr(0, c.standard.find('='));
    auto raw_decoded = Base64RawStdDecode(raw);
    ASSERT_TRUE(raw_decoded) << raw_decoded.error().message();
    EXPECT_EQ(*raw_decoded, c.data);
  }
  std::string bytes("\xfb\xff\xbf\xfe", 4);
  EXPECT_EQ(Base64Encode(bytes), "+/+//g==");
  EXPECT_EQ(Base64URLEncode(bytes), "-_-__g==");
  // Passing false drops the padding, and the URL decoder accepts both forms.
  EXPECT_EQ(Base64URLEncode(bytes, false), "-_-__g");
  for (const char* text : {"-_-__g==", "-_-__g"}) {
    auto decoded = Base64URLDecode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
  }
  // The URL alphabet is not the standard one.
  EXPECT_FALSE(Base64Decode("-_-__g=="));
  EXPECT_FALSE(Base64URLDecode("+/+//g=="));
}

TEST(Base64Test, DecodeErrorOffsetsMatchGo) {
  struct Case {
    std::string input;
    int offset;  // -1: decodes
  };
  // A truncated final group is reported at its start, as with "Zm8" at 0 and "Zm9vZm8" at 4. Data
  // after padding is reported where it begins, as with "AA==A" at 4. Line breaks are skipped, as
  // "AAA=\n" and the CRLF case show.
  const Case cases[] = {
      {"", -1},       {"\n", -1},         {"AAA=\n", -1}, {"AAAA\n", -1}, {"!!!!", 0},
      {"====", 0},    {"x===", 1},        {"=AAA", 0},    {"A=AA", 1},    {"AA=A", 2},
      {"AA==A", 4},   {"AAA=AAAA", 4},    {"AAAAA", 4},   {"AAAAAA", 4},  {"A=", 1},
      {"A==", 1},     {"AA=", 3},         {"AA==", -1},   {"AAA=", -1},   {"AAAA", -1},
      {"AAAAAA=", 7}, {"YWJjZA=====", 8}, {"A!\n", 1},    {"A=\n", 1},    {"Zm9v\r\nYmFy", -1},
      {"Zm8", 0},     {"Zm9vZm8", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = Base64Decode(c.input);
    if (c.offset < 0) {
      EXPECT_TRUE(decoded) << decoded.error().message();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(),
                "illegal base64 data at input byte " + std::to_string(c.offset));
    }
  }
  auto lines = Base64Decode("Zm9v\r\nYmFy");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, "foobar");

  // The raw decoder rejects padding at the '=' itself, and a lone leftover character at its own
  // offset.
  auto padded_raw = Base64RawStdDecode("Zm8=");
  ASSERT_FALSE(padded_raw);
  EXPECT_EQ(padded_raw.error().message(), "illegal base64 data at input byte 3");
  auto short_raw = Base64RawStdDecode("Z");
  ASSERT_FALSE(short_raw);
  EXPECT_EQ(short_raw.error().message(), "illegal base64 data at input byte 0");
}

}  // namespace
}  // namespace tessaline::util
