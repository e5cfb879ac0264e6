#include "util/markup_escape.hpp"

#include <gtest/gtest.h>

#include "util/process.hpp"

namespace tessaline::util {
namespace {

// One text with every character some place escapes, and plain text around them.
constexpr std::string_view k_every_special = "a&b<c>d\"e'f\rg\nh\ti é";

TEST(MarkupEscapeTest, EachPlaceEscapesWhatItsReaderWouldMisread) {
  struct Case {
    Markup place;
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {Markup::XMLText, k_every_special, "a&amp;b&lt;c&gt;d\"e'f&#xD;g\nh\ti é"},
      {Markup::XMLAttribute, k_every_special, "a&amp;b&lt;c&gt;d&quot;e'f&#xD;g&#xA;h&#x9;i é"},
      {Markup::HTML, k_every_special, "a&amp;b&lt;c&gt;d&quot;e&#39;f\rg\nh\ti é"},
      // A reference in the input is text like any other: its ampersand is escaped again.
      {Markup::XMLText, "&amp;&#60;", "&amp;amp;&amp;#60;"},
      {Markup::HTML, "&amp;", "&amp;amp;"},
      {Markup::XMLAttribute, "", ""},
      {Markup::HTML, "plain text", "plain text"},
      {Markup::HTML, "<<>>", "&lt;&lt;&gt;&gt;"},
      // Bytes are passed through untouched, a NUL and invalid UTF-8 included: cleaning is the
      // caller's.
      {Markup::XMLText, std::string_view("x\0\xff", 3), std::string_view("x\0\xff", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "place " << static_cast<int>(c.place) << ", text "
                                      << ::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(EscapeMarkup(c.text, c.place), c.escaped);
    std::string out = "kept|";
    AppendEscapedMarkup(out, c.text, c.place);
    EXPECT_EQ(out, "kept|" + std::string(c.escaped));
  }
}

// What an XML reader makes of the escaped text is the text itself, in an element and in an
// attribute: no line end normalised, no tab or line feed turned into a space.
TEST(MarkupEscapeTest, AnXMLReaderReadsBackTheExactText) {
  const std::string text = std::string(k_every_special) + "\r\nend ]]> \"'";
  const std::string document = "<d v=\"" + EscapeMarkup(text, Markup::XMLAttribute) + "\">" +
                               EscapeMarkup(text, Markup::XMLText) + "</d>";
  for (const char* xpath : {"string(/d/@v)", "string(/d)"}) {
    SCOPED_TRACE(xpath);
    ProcessOptions options;
    options.argv = {"xmllint", "--xpath", xpath, "-"};
    options.stdin_data = document;
    auto read = RunProcess(options);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(read->success()) << read->stderr_data << document;
    // xmllint ends the value it prints with a line feed.
    EXPECT_EQ(read->stdout_data, text + "\n");
  }
}

}  // namespace
}  // namespace tessaline::util
