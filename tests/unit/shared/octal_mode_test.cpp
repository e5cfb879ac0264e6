/*
 * Checks parseOctalMode against a table. Leading blanks are skipped and digits are read up to the
 * first non-octal character, so "0648" gives 064. No digits, a sign, a leading 8 or 9, or a value
 * above 32 bits gives 0.
 */
#include <gtest/gtest.h>

#include "shared/manifest.hpp"

namespace tessaline::shared {
namespace {

TEST(ParseOctalMode, Table) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"", 0},
      {"0755", 0755},
      {"755", 0755},
      {"0", 0},
      {"00000000000644", 0644},
      {" \t0644", 0644},
      {"0644 extra", 0644},
      {"0648", 064},
      {"rwxr-xr-x", 0},
      {"8", 0},
      {"9755", 0},
      {"-755", 0},
      {"+755", 0},
      {"37777777777", 0xFFFFFFFF},  // the largest 32-bit value
      {"40000000000", 0},           // one past it
      {"7777777777777777777777777", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseOctalMode(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tessaline::shared
