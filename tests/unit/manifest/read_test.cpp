/*
 * Checks Read, which decodes manifest JSON without validating it, and Load, which reads a file,
 * decodes it and then validates. Each stage's errors carry their own prefix, so read, parse and
 * validation failures can be told apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "manifest/read.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::manifest {
namespace {

using ::testing::StartsWith;

// The input has loose spacing, an unknown key, a trailing newline and non-ASCII bytes including
// one that is not valid UTF-8. RawJSON must keep all of these exactly.
const std::string k_valid = R"({ "id" : "web", "version": "1", "format_version": "3.0",
  "runtime": {"cmd": ["/bin/sh"]}, "files": [{"path": "/bin/sh", "type": "file", "mode": "0755"}],
  "note": "caf)"
                            "\xc3\xa9 \xff"
                            R"(" }
)";

TEST(Read, KeepsTheExactInputBytes) {
  auto m = Read(k_valid);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->record.RawJSON, k_valid);
  EXPECT_EQ(m->record.ID, "web");
  // The mode string "0755" is read as an octal number.
  EXPECT_EQ(m->record.Files.at("/bin/sh").Mode, 0755u);
  EXPECT_FALSE(m->payload);
}

// A format version that Load would reject still reads, because Read only decodes.
TEST(Read, DoesNotValidate) {
  auto m = Read(R"({"format_version":"1.0"})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->record.FormatVersion, "1.0");
}

// A numeric id fails the top-level wire decode, and a numeric mode inside the array form of files
// fails the files decode. Each message names the stage that failed.
TEST(Read, WrapsDecodeErrors) {
  auto m = Read(R"({"id":1})");
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error().message(), StartsWith("failed to parse manifest: manifest wire decode: "));
  m = Read(R"({"files":[{"path":"/a","mode":1}]})");
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error().message(),
              StartsWith("failed to parse manifest: manifest files (array form) decode: "));
}

TEST(Load, ReadsParsesAndValidates) {
  testing::TempDir dir;
  auto m = Load(dir.write("web.json", k_valid));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->record.RawJSON, k_valid);

  auto missing = Load(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read manifest: open " + (dir / "missing.json") +
                                           ": no such file or directory");

  auto unparsable = Load(dir.write("bad.json", "{"));
  ASSERT_FALSE(unparsable);
  EXPECT_THAT(unparsable.error().message(),
              StartsWith("failed to parse manifest: manifest wire decode: "));

  // Version "2" is refused although "2.0" is supported, so the comparison is on the exact string.
  auto invalid =
      Load(dir.write("invalid.json", R"({"id":"a","version":"1","format_version":"2"})"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(),
            "invalid manifest: unsupported format version: 2 (supported: 2.0, 3.0)");

  // Here files uses the object form keyed by path. The '..' path decodes but is refused by
  // validation.
  auto dotdot = Load(dir.write("dotdot.json", R"({"id":"a","version":"1","format_version":"2.0",
      "runtime":{"cmd":["x"]},"files":{"usr/../etc/passwd":{"type":"file"}}})"));
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(
      dotdot.error().message(),
      R"(invalid manifest: manifest file path "usr/../etc/passwd": path contains '..' component)");
}

}  // namespace
}  // namespace tessaline::manifest
