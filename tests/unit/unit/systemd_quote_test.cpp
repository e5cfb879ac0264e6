#include "unit/systemd_quote.hpp"

#include <gtest/gtest.h>

namespace tessaline::unit {
namespace {

struct QuoteCase {
  std::string in;
  std::string exec_word;  // systemdQuoteArg
  std::string path_word;  // SystemdPathWord
};

TEST(SystemdQuoteTest, WordsAreBareOnlyWhenSystemdWouldPassThemOnUnchanged) {
  const QuoteCase cases[] = {
      {"/usr/bin/systemd-nspawn", "/usr/bin/systemd-nspawn", "/usr/bin/systemd-nspawn"},
      {"--setenv=A=b", "--setenv=A=b", "--setenv=A=b"},
      {"a b", R"("a b")", R"("a b")"},
      {"a\tb", "\"a\tb\"", "\"a\tb\""},
      // Quotes and backslashes are undone by systemd even in a word without blanks.
      {R"(q"uote)", R"("q\"uote")", R"("q\"uote")"},
      {"it's", R"("it's")", R"("it's")"},
      {R"(a\nb)", R"("a\\nb")", R"("a\\nb")"},
      {R"(ends\)", R"("ends\\")", R"("ends\\")"},
      {R"(sh -c "echo \"x\"")", R"("sh -c \"echo \\\"x\\\"\"")", R"("sh -c \"echo \\\"x\\\"\"")"},
      // An empty word would vanish; a word starting a continuation line with # or ; would be
      // read as a comment or dropped.
      {"", R"("")", R"("")"},
      {"#x", R"("#x")", R"("#x")"},
      {";", R"(";")", R"(";")"},
      {"x;y#z", "x;y#z", "x;y#z"},
      // Specifiers everywhere; environment substitution only in Exec lines.
      {"100%", "100%%", "100%%"},
      {"%h", "%%h", "%%h"},
      {"$HOME", "$$HOME", "$HOME"},
      {"${A}$$", "$${A}$$$$", "${A}$$"},
      {"a b%$", R"("a b%%$$")", R"("a b%%$")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemdQuoteArg(c.in), c.exec_word) << c.in;
    EXPECT_EQ(SystemdPathWord(c.in), c.path_word) << c.in;
  }
}

TEST(SystemdQuoteTest, EnvironmentSingleQuotedAndSpecifierTexts) {
  EXPECT_EQ(SystemdEnvWord("A", "plain"), R"("A=plain")");
  EXPECT_EQ(SystemdEnvWord("A", R"(say "hi" 100% a\nb $X)"), R"("A=say \"hi\" 100%% a\\nb $X")");
  EXPECT_EQ(SystemdEnvWord("K%", ""), R"("K%%=")");

  EXPECT_EQ(SystemdSingleQuote(R"(timeout 5 bash -c "cat < /dev/tcp/localhost/80")"),
            R"('timeout 5 bash -c "cat < /dev/tcp/localhost/80"')");
  EXPECT_EQ(SystemdSingleQuote(R"(echo 'it' \ 50% $HOME)"), R"('echo \'it\' \\ 50%% $$HOME')");

  EXPECT_EQ(SystemdEscapeSpecifiers(R"(Tessaline Container: a v100% \n $X "q")"),
            R"(Tessaline Container: a v100%% \n $X "q")");
}

}  // namespace
}  // namespace tessaline::unit
