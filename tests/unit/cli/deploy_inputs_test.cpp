/*
 * Pins down the lenient readers for deployment inputs. It covers ParseEnvFile's line rules and
 * length limit, ReadEnvFile's errors for unreadable paths, and ParsePortMapping's reading of
 * host:container text. Each test feeds literal text and compares the exact map, numbers or
 * message.
 */
#include "cli/deploy_inputs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tessaline::cli {
namespace {

TEST(EnvFile, LinesAreTrimmedSplitAtTheFirstEqualsAndTakenAsTheyAre) {
  // By the expected map, only the line's ends are trimmed (the \r too), so "FOO = bar" keeps its
  // inner spaces on both sides. "export" stays part of the name, quotes stay in the value and only
  // the first "=" splits. The later LATER replaces the earlier one. Comment, blank and "="-less
  // lines are dropped.
  auto entries = ParseEnvFile(
      "export FOO=bar\n"
      "FOO = bar\n"
      "#FOO=bar\n"
      "\n"
      "   \t\n"
      "no equals sign\n"
      "  QUOTED=\"a b\" \r\n"
      "URL=http://x/?a=b\n"
      "EMPTY=\n"
      "LATER=first\n"
      "LATER=second");
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"export FOO", "bar"},
                                                          {"FOO ", " bar"},
                                                          {"QUOTED", "\"a b\""},
                                                          {"URL", "http://x/?a=b"},
                                                          {"EMPTY", ""},
                                                          {"LATER", "second"}}));
}

TEST(EnvFile, ALineOverTheLimitMakesTheFileUnreadable) {
  const std::string longest(k_env_file_line_limit, 'x');
  // "A=" plus limit-2 x's is exactly the limit long and is accepted.
  EXPECT_TRUE(ParseEnvFile("A=" + longest.substr(2) + "\nB=1\n"));
  // "B=" plus limit x's is two bytes over; the refusal counts lines from 1 and gives the limit as
  // 65536 in its message.
  auto refused = ParseEnvFile("A=1\nB=" + longest + "\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "line 2 is longer than 65536 bytes");

  testing::TempDir dir;
  EXPECT_EQ(*ReadEnvFile(dir.write("ok.env", "K=v\n")),
            (std::map<std::string, std::string>{{"K", "v"}}));
  // A missing file's error names its path; reading a directory fails too, with no message checked.
  auto missing = ReadEnvFile(dir / "absent.env");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("absent.env"), std::string::npos);
  auto directory = ReadEnvFile(dir.path().string());
  EXPECT_FALSE(directory);
}

TEST(EnvFile, ALineWithoutANameMakesTheFileUnreadable) {
  for (const char* line : {"=", "==", "=v", "  =v  ", "\t=A=B"}) {
    SCOPED_TRACE(line);
    auto refused = ParseEnvFile(std::string("# names\nA=1\n") + line + "\nB=2\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "line 3 has an empty variable name");
  }
  // A name that is only white space before the "=" is trimmed away as well.
  EXPECT_FALSE(ParseEnvFile(" =v"));
}

TEST(PortMapping, LenientDecimalParts) {
  struct Case {
    std::string text;
    // int64_t lets out-of-range values such as -1 and 70000 be shown as parsed unchanged.
    int64_t host, container;
  };
  // One number maps to itself, and leading spaces and a plus sign are accepted. "/udp", text after
  // the leading digits and a third part are ignored, and no port range is enforced.
  for (const Case& c : std::vector<Case>{{"8080", 8080, 8080},
                                         {"8080:80", 8080, 80},
                                         {"8080:80/udp", 8080, 80},
                                         {" 8080: +80", 8080, 80},
                                         {"-1:70000", -1, 70000},
                                         {"80abc", 80, 80},
                                         {"1:2:3", 1, 2}}) {
    auto mapping = ParsePortMapping(c.text);
    ASSERT_TRUE(mapping) << c.text << ": " << mapping.error().message();
    EXPECT_EQ(mapping->Host, c.host) << c.text;
    EXPECT_EQ(mapping->Container, c.container) << c.text;
  }
  // A refusal names the part that failed with its text: the whole text when there is no colon,
  // otherwise the host or container part. A number past int64's range is refused as well.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"web", "invalid port: web"},
           {"", "invalid port: "},
           {":80", "invalid host port: "},
           {"x:80", "invalid host port: x"},
           {"80:http", "invalid container port: http"},
           {"99999999999999999999", "invalid port: 99999999999999999999"}}) {
    auto mapping = ParsePortMapping(text);
    ASSERT_FALSE(mapping) << text;
    EXPECT_EQ(mapping.error().message(), message);
  }
}

}  // namespace
}  // namespace tessaline::cli
