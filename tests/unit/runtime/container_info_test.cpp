// Reading systemctl's unit list: which lines are container units and what each field means.
#include "runtime/container_info.hpp"

#include <gtest/gtest.h>

#include "runtime/unit_name.hpp"

namespace tessaline::runtime {
namespace {

TEST(ParseListUnits, LineRules) {
  // The lines cover leading blanks, a ● or * marker, blank and whitespace-only lines, and names
  // outside the tessaline- prefix even when the prefix appears later in the line. They also cover
  // too few fields, tabs between fields, a name without .service, an empty id and a last line
  // without a line feed.
  const std::string output =
      "tessaline-web.service      loaded active   running Tessaline Container: web v1\n"
      "  tessaline-db.service loaded inactive dead    Tessaline Container: db v2  \n"
      "\n"
      "   \t  \n"
      "● tessaline-broken.service loaded failed failed Tessaline Container: broken v1\n"
      "* tessaline-ascii.service loaded failed failed marker without UTF-8\n"
      "● other.service loaded failed failed tessaline-decoy.service\n"
      "●tessaline-glued.service loaded failed failed\n"
      "● tessaline-marked-short.service loaded failed\n"
      "other.service loaded active running tessaline-decoy.service\n"
      "tessaline-short.service loaded active\n"
      "tessaline-myorg-app-1.0.service not-found activating start x\n"
      "tessaline-odd loaded\tactive\trunning\n"
      "tessaline-.service loaded active running\n"
      "tessaline-last.service loaded active exited no line feed";
  // Eight of the sixteen lines remain. A line counts when its first field after an optional
  // blank-separated marker starts with tessaline- and it has at least four fields. The third field
  // is the state, and the running flag is true exactly when that state is active, as with "last",
  // whose sub-state is exited.
  const std::vector<ContainerInfo> expected{
      {"web", "active", true, false},
      {"db", "inactive", false, false},
      {"broken", "failed", false, false},
      {"ascii", "failed", false, false},
      {"myorg-app-1.0", "activating", false, false},
      {"odd", "active", true, false},
      {"", "active", true, false},
      {"last", "active", true, false},
  };
  // A glued marker, as in ●tessaline-glued, or a marker followed by only three fields, drops the
  // line just as an unmarked short line does.
  EXPECT_EQ(ParseListUnits(output), expected);
  EXPECT_TRUE(ParseListUnits("").empty());
  EXPECT_TRUE(ParseListUnits("\n\n\n").empty());
}

TEST(UnitName, SanitizedIds) {
  struct Case {
    const char* id;
    const char* unit;
  };
  // Slashes and colons both become hyphens, so the second and third ids map to the same unit name.
  for (const Case& c : {Case{"nginx-alpine", "tessaline-nginx-alpine.service"},
                        Case{"myorg/app:1.0", "tessaline-myorg-app-1.0.service"},
                        Case{"myorg-app-1.0", "tessaline-myorg-app-1.0.service"},
                        Case{"a/b/c:d:e", "tessaline-a-b-c-d-e.service"}}) {
    EXPECT_EQ(UnitName(c.id), c.unit);
  }
}

}  // namespace
}  // namespace tessaline::runtime
