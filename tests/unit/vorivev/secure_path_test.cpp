/*
 * Table tests for the lexical path helpers (joining, parent directory, relative paths, climbing
 * out) and for the two checks built on them. securePath joins a container path under a base and
 * refuses any result above it. checkSymlinkTarget accepts absolute targets and refuses relative
 * ones that resolve above the base from the link's own directory.
 */
#include "vorivev/secure_path.hpp"

#include <gtest/gtest.h>

#include "vorivev/lexical_path.hpp"

namespace tessaline::vorivev {
namespace {

TEST(LexicalPath, JoinAndDir) {
  EXPECT_EQ(JoinPath("/vv", "id"), "/vv/id");
  EXPECT_EQ(JoinPath("/vv", "/etc/x"), "/vv/etc/x");  // a leading slash makes no difference
  // JoinPath cleans the result but does not confine it: "/../x" under /vv/id gives /vv/x, which
  // securePath refuses below.
  EXPECT_EQ(JoinPath("/vv/id", "/../x"), "/vv/x");
  // Empty parts give an empty result, not "."; a trailing slash is dropped.
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("", "a/"), "a");
  EXPECT_EQ(DirPath("a"), ".");
  EXPECT_EQ(DirPath("/a"), "/");
  EXPECT_EQ(DirPath("/a/b/c"), "/a/b");
}

// "/a/bc" against base "/a/b" gives "../bc": components are compared, not string prefixes. The
// target is cleaned first, so "a/../.." from "a" is "../..".
TEST(LexicalPath, RelativePath) {
  const struct {
    const char* base;
    const char* target;
    const char* want;
  } cases[] = {
      {"/a", "/a", "."},         {"/a", "/a/b/c", "b/c"},    {"/a/b", "/a", ".."},
      {"/a/b", "/c", "../../c"}, {"/a/b", "/a/bc", "../bc"}, {"/", "/x", "x"},
      {".", "a/b", "a/b"},       {"a", "a/../..", "../.."},  {"../vv", "../../x", "../../x"},
  };
  for (const auto& c : cases) {
    auto got = RelativePath(c.base, c.target);
    ASSERT_TRUE(got) << c.base << " " << c.target << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
  }
  // An absolute target against a relative base, or a base starting with more ".." than the target,
  // has no answer and is an error.
  auto mixed = RelativePath("a", "/a");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "Rel: can't make /a relative to a");
  auto above = RelativePath("../a", "b");
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().message(), "Rel: can't make b relative to ../a");

  // Only a first component that is exactly ".." counts, so "..x" and a ".." after other components
  // do not.
  EXPECT_TRUE(ClimbsOut(".."));
  EXPECT_TRUE(ClimbsOut("../x"));
  EXPECT_FALSE(ClimbsOut("..x"));
  EXPECT_FALSE(ClimbsOut("x/.."));
}

TEST(SecurePath, KeepsPathsBelowTheBase) {
  const struct {
    const char* path;
    const char* want;  // the full path, or the error
    bool ok;
  } cases[] = {
      {"usr/bin/sh", "/vv/id/usr/bin/sh", true},
      {"/etc/passwd", "/vv/id/etc/passwd", true},
      {"", "/vv/id", true},
      {"a/..", "/vv/id", true},
      {"a/../b/./c//", "/vv/id/b/c", true},
      {"../../etc/x", "path \"../../etc/x\" escapes the container root", false},
      {"a/../../x", "path \"a/../../x\" escapes the container root", false},
      {"/../x", "path \"/../x\" escapes the container root", false},
      {"..", "path \"..\" escapes the container root", false},
      {"x\n/../..", "path \"x\\n/../..\" escapes the container root", false},
  };
  for (const auto& c : cases) {
    // Refused paths are quoted in the message with control characters escaped, so the newline
    // shows as \n.
    auto got = securePath("/vv/id", c.path);
    if (c.ok) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  // A relative base is held to the same rule.
  EXPECT_EQ(securePath("vv/id", "x").value(), "vv/id/x");
  EXPECT_FALSE(securePath("vv/id", "../x"));
}

// A relative target resolves from the link's directory: from /vv/id/usr/bin,
// "../../../../etc/passwd" climbs through /vv/id/usr, /vv/id and /vv to /etc/passwd and is
// refused. "../id/y" from /vv/id passes through /vv but ends at /vv/id/y, so only the end point is
// judged.
TEST(CheckSymlinkTarget, RelativeTargetsStayBelowTheBase) {
  const struct {
    const char* link;
    const char* target;
    const char* error;  // nullptr when accepted
  } cases[] = {
      {"/vv/id/usr/bin/x", "/etc/passwd", nullptr},
      {"/vv/id/usr/bin/x", "/../../../../etc", nullptr},  // resolves inside when the container runs
      {"/vv/id/usr/bin/x", "../lib/libc.so", nullptr},
      {"/vv/id/usr/bin/x", "../..", nullptr},
      {"/vv/id/x", "../id/y", nullptr},
      {"/vv/id/usr/bin/x", "../../../../etc/passwd", "relative target escapes container root"},
      {"/vv/id/x", "..", "relative target escapes container root"},
      {"/vv/id/x", "a/../../..", "relative target escapes container root"},
      {"/vv/id/x", "", "empty symlink target"},
  };
  for (const auto& c : cases) {
    auto got = checkSymlinkTarget("/vv/id", c.link, c.target);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.link << " -> " << c.target << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.link << " -> " << c.target;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessaline::vorivev
