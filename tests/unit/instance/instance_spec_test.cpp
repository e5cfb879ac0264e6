/*
 * Checks how instance specs, text files of KEY=VALUE lines, are parsed and loaded.
 * ParseInstanceSpec works on text already in memory and puts the given path into its error
 * messages. loadInstanceSpec adds file-type and size checks around parsing, and InstanceSpecPath
 * builds a spec's path from an instance name. Parsed specs are looked up by key with at(), and
 * each failure message is compared word for word.
 */
#include "instance/instance_spec.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessaline::instance {
namespace {

using tessaline::testing::TempDir;

// One input line, with the value expected for key K.
struct ValueCase {
  const char* line;
  const char* value;
};

TEST(InstanceSpec, ValuesAreTrimmedUnquotedAndStrippedOfInlineComments) {
  // Rules these cases pin down: a '#' starts a comment only after a space, not after a tab or with
  // no space before it. Quotes are removed only when the same quote opens and closes the value,
  // and backslashes inside stay as written. A value that starts with a quote keeps a later " #
  // ..." as text. A trailing carriage return is dropped.
  const std::vector<ValueCase> cases = {
      {"K=plain", "plain"},
      {"  K  =   padded value  ", "padded value"},
      {"K=\"quoted # kept\"", "quoted # kept"},
      {"K=unquoted # comment", "unquoted"},
      {"K=no#comment", "no#comment"},
      {"K=tab\t# not a comment marker", "tab\t# not a comment marker"},
      {"K='single # kept'", "single # kept"},
      {"K=\"unbalanced", "\"unbalanced"},
      {"K=\"mixed'", "\"mixed'"},
      {"K=\"", "\""},
      {"K=\"\"", ""},
      {"K=\"a\\\"b\"", "a\\\"b"},
      {"K=\"quoted\" # after", "\"quoted\" # after"},
      {"K=", ""},
      {"K=a=b", "a=b"},
      {"K=value\r", "value"},
  };
  for (const ValueCase& c : cases) {
    auto spec = ParseInstanceSpec(c.line, "x.env");
    ASSERT_TRUE(spec) << c.line << ": " << spec.error().message();
    EXPECT_EQ(spec->at("K"), c.value) << c.line;
  }
}

TEST(InstanceSpec, CommentsBlankLinesAndRepeatedKeys) {
  auto spec = ParseInstanceSpec(
      "# a comment\n\n   # indented comment\nCONTAINER_MANIFEST=/a.json\nVOLUMES = /x:/y\n"
      "CONTAINER_MANIFEST=/b.json\n",
      "x.env");
  ASSERT_TRUE(spec) << spec.error().message();
  // A repeated key keeps its last value; comment lines, blank lines and indented comments add no
  // entries.
  EXPECT_EQ(*spec, (InstanceSpec{{"CONTAINER_MANIFEST", "/b.json"}, {"VOLUMES", "/x:/y"}}));
}

TEST(InstanceSpec, BadLinesNameTheirLineCountingCommentsAndBlanks) {
  // Line numbers count every line, comments and blanks included, and an unterminated last line
  // still counts. An empty key is a bad line, even with spaces around the '='.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"# c\n\nA=1\n=value\n", "/s/web.env:4: not a KEY=VALUE line"},
      {"A=1\nno equals sign\n", "/s/web.env:2: not a KEY=VALUE line"},
      {"  = padded\n", "/s/web.env:1: not a KEY=VALUE line"},
      {"A=1\n\n\nlast", "/s/web.env:4: not a KEY=VALUE line"},
  };
  for (const auto& [text, message] : cases) {
    auto spec = ParseInstanceSpec(text, "/s/web.env");
    ASSERT_FALSE(spec) << text;
    EXPECT_EQ(spec.error().message(), message);
  }
}

TEST(InstanceSpec, LoadReadsLongLinesUpToTheLimitAndRefusesLonger) {
  TempDir dir;
  // With "K=", this line is exactly k_max_spec_line characters long, the longest that is accepted.
  const std::string at_limit = "K=" + std::string(k_max_spec_line - 2, 'v');
  const std::string path = dir.write("ok.env", "A=1\n" + at_limit + "\nB=2");
  auto spec = loadInstanceSpec(path);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->at("K").size(), k_max_spec_line - 2);
  EXPECT_EQ(spec->at("B"), "2");

  // Over the limit, both in the middle of the file and as an unterminated last line.
  for (const std::string& text : {"A=1\n" + at_limit + "x\nB=2\n", "A=1\n" + at_limit + "xy"}) {
    const std::string long_path = dir.write("long.env", text);
    auto failed = loadInstanceSpec(long_path);
    ASSERT_FALSE(failed);
    // rfind from position 0 checks that the message starts with the path followed by ": read: ".
    EXPECT_EQ(failed.error().message().rfind(long_path + ": read: ", 0), 0u)
        << failed.error().message();
  }
}

TEST(InstanceSpec, LoadErrors) {
  TempDir dir;
  const std::string missing = dir / "missing.env";
  auto spec = loadInstanceSpec(missing);
  ASSERT_FALSE(spec);
  // A missing file gets its own message, unlike other open failures.
  EXPECT_EQ(spec.error().message(), "instance spec not found: " + missing);

  // A path through a regular file cannot be opened for another reason than absence.
  const std::string file = dir.write("plain", "");
  const std::string through_file = file + "/x.env";
  spec = loadInstanceSpec(through_file);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error().message(), "open " + through_file + ": not a directory");

  const std::string bad = dir.write("bad.env", "A=1\n=2\n");
  spec = loadInstanceSpec(bad);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error().message(), bad + ":2: not a KEY=VALUE line");

  // Only a regular file of sensible size is read: a FIFO must not block, /dev/zero must not be
  // read until memory runs out, a sparse giant is refused before any byte is read.
  const std::string fifo = dir / "fifo.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string giant = dir.write("giant.env", "");
  // truncate makes a sparse file one byte over k_max_spec_size. The message below expects that
  // limit to be 16777216.
  ASSERT_EQ(::truncate(giant.c_str(), static_cast<off_t>(k_max_spec_size) + 1), 0);
  const struct {
    std::string path;
    std::string message;
  } refused[] = {
      {fifo, "read " + fifo + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {dir.path().string(), "read " + dir.path().string() + ": is a directory"},
      {giant, "read " + giant + ": file is larger than 16777216 bytes"},
  };
  for (const auto& c : refused) {
    spec = loadInstanceSpec(c.path);
    ASSERT_FALSE(spec) << c.path;
    EXPECT_EQ(spec.error().message(), c.message);
  }
}

TEST(InstanceSpec, PathOfAnInstance) {
  // Without a directory argument the default directory is used. A trailing slash on a given
  // directory is not doubled.
  EXPECT_EQ(InstanceSpecPath("web"), "/etc/tessaline/containers/web.env");
  EXPECT_EQ(InstanceSpecPath("web", "/tmp/specs/"), "/tmp/specs/web.env");
}

}  // namespace
}  // namespace tessaline::instance
