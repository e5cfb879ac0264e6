// Escaping of path segments and query values: an image digest stays one segment, a query value
// cannot end its pair or start another.
#include "http/url_escape.hpp"

#include <gtest/gtest.h>

namespace tessaline::http {
namespace {

TEST(URLEscape, PathSegmentAndQueryValue) {
  struct Case {
    std::string_view text;
    const char* path;
    const char* query;
  } cases[] = {
      {"sha256:ab01", "sha256:ab01", "sha256%3Aab01"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"a b", "a%20b", "a+b"},
      {"k=v&x", "k=v&x", "k%3Dv%26x"},
      {"?#%", "%3F%23%25", "%3F%23%25"},
      {"-._~$+@", "-._~$+@", "-._~%24%2B%40"},
      {std::string_view("\0\xff", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.text), c.path) << c.text;
    EXPECT_EQ(QueryEscape(c.text), c.query) << c.text;
  }
}

TEST(URLEscape, QueryInKeyOrderWithBothSidesEscaped) {
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"since", "2026-01-02T03:04:05Z"}, {"a b", "x&y=z"}}),
            "a+b=x%26y%3Dz&since=2026-01-02T03%3A04%3A05Z");
}

}  // namespace
}  // namespace tessaline::http
