/*
 * Tests CleanPath's lexical rules. Empty input becomes ".", repeated slashes and "." parts are
 * dropped, and ".." removes the part before it. A ".." at the root is dropped, and one at the
 * start of a relative path is kept. Dots inside a name stay.
 */
#include "util/path_clean.hpp"

#include <gtest/gtest.h>

namespace tessaline::util {
namespace {

TEST(CleanPath, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//a", "/a"},
      {"a//b/./c/", "a/b/c"},
      {"/../x", "/x"},
      {"/a/../../b", "/b"},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"a/b/../../..", ".."},
      {"../../x", "../../x"},
      {"a..b/c", "a..b/c"},
      {"/usr/./bin//sh", "/usr/bin/sh"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessaline::util
