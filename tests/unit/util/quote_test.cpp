#include "util/quote.hpp"

#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

TEST(QuoteTest, EscapesLikePrintfQ) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable Unicode as it is: accents, CJK, combining marks, emoji, a real U+FFFD.
      {"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80 \xef\xbf\xbd",
       "\"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      // Invalid UTF-8, byte by byte: lone bytes, a cut sequence, overlong, surrogate.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Non-printable code points: C1 control, no-break space, format characters, private use,
      // unassigned.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      {"\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xa9", R"("\u200b\u200f\u2028\u2029")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xa3\xbf", R"("\uf8ff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"\xe3\x80\x80", R"("\u3000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.input), c.quoted);
  }
}

// Text from outside shown to people: clean text unchanged, anything a terminal would act on made
// visible, so an escape sequence cannot clear the screen or rewrite a line.
TEST(QuoteTest, OutsideTextShownWithControlsVisible) {
  struct Case {
    std::string input;
    std::string if_needed;
    std::string escaped;
  };
  // Text needing no escape comes back unquoted, even with quotes or backslashes in it. Otherwise
  // QuoteIfNeeded returns the full quoted form, and EscapeControls the escapes alone without
  // quotes.
  const Case cases[] = {
      {"ubuntu:22.04", "ubuntu:22.04", "ubuntu:22.04"},
      {"h\xc3\xa9llo \"x\" a\\b", "h\xc3\xa9llo \"x\" a\\b", "h\xc3\xa9llo \"x\" a\\b"},
      {"", "", ""},
      {"\x1b[2J\x1b[H\xe2\x9c\x93 Signature verified",
       "\"\\x1b[2J\\x1b[H\xe2\x9c\x93 Signature verified\"",
       "\\x1b[2J\\x1b[H\xe2\x9c\x93 Signature verified"},
      {"ok\rfake", R"("ok\rfake")", R"(ok\rfake)"},
      {"line one\nline two\tend", R"("line one\nline two\tend")", "line one\nline two\tend"},
      {"\xc2\x9b"
       "31m",
       R"("\u009b31m")", R"(\u009b31m)"},
      {"evil\xe2\x80\xaetxt.exe", R"("evil\u202etxt.exe")", R"(evil\u202etxt.exe)"},
      {"bad\xff", R"("bad\xff")", R"(bad\xff)"},
      {std::string("a\0b", 3), R"("a\x00b")", R"(a\x00b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.if_needed);
    EXPECT_EQ(QuoteIfNeeded(c.input), c.if_needed);
    EXPECT_EQ(EscapeControls(c.input), c.escaped);
    // One line: the same, with line feeds written as \n too.
    std::string one_line = c.escaped;
    for (size_t at = one_line.find('\n'); at != std::string::npos; at = one_line.find('\n', at)) {
      one_line.replace(at, 1, "\\n");
    }
    EXPECT_EQ(EscapeLine(c.input), one_line);
  }
}

TEST(QuoteTest, ListsAndBooleans) {
  // FormatList joins items with single spaces inside brackets without quoting, so an empty last
  // item leaves a space before the closing bracket.
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  EXPECT_EQ(FormatList({"a", "b c", ""}), "[a b c ]");
  EXPECT_EQ(QuoteList({"a", "b c"}), R"(["a" "b c"])");
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");
}

TEST(QuoteTest, QuoteBytesEscapesEveryNonASCIIByte) {
  EXPECT_EQ(QuoteBytes("5\xc2\xb5x"), R"("5\xc2\xb5x")");
  // The line feed comes out as \x0a here, not \n as in Quote.
  EXPECT_EQ(QuoteBytes("a\"\\\n\x7f"), "\"a\\\"\\\\\\x0a\x7f\"");
}

TEST(UTF8Test, DecodesStrictly) {
  struct Case {
    std::string input;
    char32_t rune;
    size_t size;
    bool valid;
  };
  // DecodeRune at offset 0 returns the rune, its byte length and validity. An overlong, surrogate,
  // out-of-range, cut-short or stray byte consumes exactly one byte and yields k_replacement_char,
  // so a caller resumes at the next byte.
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xc1\xbf", k_replacement_char, 1, false},          // overlong
      {"\xe0\x9f\xbf", k_replacement_char, 1, false},      // overlong
      {"\xed\xbf\xbf", k_replacement_char, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", k_replacement_char, 1, false},  // above U+10FFFF
      {"\xf0\x9f\x98", k_replacement_char, 1, false},      // cut short
      {"\x80", k_replacement_char, 1, false},
  };
  for (const Case& c : cases) {
    DecodedRune r = DecodeRune(c.input, 0);
    EXPECT_EQ(r.rune, c.rune) << Quote(c.input);
    EXPECT_EQ(r.size, c.size) << Quote(c.input);
    EXPECT_EQ(r.valid, c.valid) << Quote(c.input);
  }
  // RuneCount counts each invalid byte as one rune, giving 4 here.
  EXPECT_EQ(RuneCount("h\xc3\xa9\xff\xf0\x9f\x98\x80"), 4u);
  EXPECT_TRUE(IsValidUTF8("h\xc3\xa9"));
  EXPECT_FALSE(IsValidUTF8("h\xc3"));
  std::string encoded;
  // A surrogate, which UTF-8 cannot hold, is written as the replacement character's bytes instead
  // of failing.
  for (char32_t rune :
       {char32_t{'a'}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800}}) {
    AppendRune(encoded, rune);
  }
  EXPECT_EQ(encoded, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
}

}  // namespace
}  // namespace tessaline::util
