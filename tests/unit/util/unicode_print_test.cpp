/*
 * Tests IsPrint, which decides whether a code point counts as printable. ASCII space and visible
 * characters count, while controls, format characters, line and paragraph separators, spaces other
 * than U+0020, surrogates, private use, unassigned and out-of-range values do not. A second test
 * walks every code point and compares IsPrint with a recorded Unicode 14.0 table of non-printable
 * ranges. Only code points that have since become printable may differ, and with a 15.0 library
 * they must be exactly the listed additions.
 */
#include "util/unicode_print.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace tessaline::util {
namespace {

// An inclusive range. A table of these must be sorted and non-overlapping for contains to give
// correct answers.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "unicode14_non_printable.inc"

// The printable code points Unicode 15.0 assigned: the 14.0 table has them as unassigned. (15.0
// also assigned U+13439..U+1343F, which are format characters and so stay non-printable.)
constexpr CodePointRange k_unicode15_printable_additions[] = {
    {0x0CF3, 0x0CF3},   {0x0ECE, 0x0ECE},   {0x10EFD, 0x10EFF}, {0x1123F, 0x11241},
    {0x11B00, 0x11B09}, {0x11F00, 0x11F10}, {0x11F12, 0x11F3A}, {0x11F3E, 0x11F59},
    {0x1342F, 0x1342F}, {0x13440, 0x13455}, {0x1B132, 0x1B132}, {0x1B155, 0x1B155},
    {0x1D2C0, 0x1D2D3}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E08F, 0x1E08F},
    {0x1E4D0, 0x1E4F9}, {0x1F6DC, 0x1F6DC}, {0x1F774, 0x1F776}, {0x1F77B, 0x1F77F},
    {0x1F7D9, 0x1F7D9}, {0x1FA75, 0x1FA77}, {0x1FA87, 0x1FA88}, {0x1FAAD, 0x1FAAF},
    {0x1FABB, 0x1FABD}, {0x1FABF, 0x1FABF}, {0x1FACE, 0x1FACF}, {0x1FADA, 0x1FADB},
    {0x1FAE8, 0x1FAE8}, {0x1FAF7, 0x1FAF8}, {0x2B739, 0x2B739}, {0x31350, 0x323AF},
};

// Binary search: lower_bound finds the first range whose last is not below the code point, and the
// point is inside only if it is at or after that range's first. E.g. 0x0D00 stops at {0x0ECE,
// 0x0ECE}, and since 0x0ECE > 0x0D00 it is not contained.
template <size_t N>
bool contains(const CodePointRange (&ranges)[N], char32_t code_point) {
  const CodePointRange* it =
      std::lower_bound(std::begin(ranges), std::end(ranges), code_point,
                       [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != std::end(ranges) && it->first <= code_point;
}

TEST(UnicodePrintTest, PrintableByCategory) {
  struct Case {
    char32_t code_point;
    bool printable;
    const char* what;
  };
  const Case cases[] = {
      {U' ', true, "ASCII space"},
      {U'~', true, "ASCII tilde"},
      {0x1F, false, "C0 control"},
      {0x7F, false, "delete"},
      {0x85, false, "C1 control"},
      {0xA0, false, "no-break space (Zs)"},
      {0xAD, false, "soft hyphen (Cf)"},
      {0xE9, true, "letter"},
      {0x300, true, "combining mark (Mn)"},
      {0x378, false, "unassigned"},
      {0x200B, false, "zero width space (Cf)"},
      {0x2028, false, "line separator"},
      {0x2029, false, "paragraph separator"},
      {0x3000, false, "ideographic space"},
      {0x4E00, true, "ideograph"},
      {0xD800, false, "surrogate"},
      {0xE000, false, "private use"},
      {0xFEFF, false, "byte order mark (Cf)"},
      {0xFFFD, true, "replacement character"},
      {0x1F600, true, "emoji"},
      {0xE0001, false, "language tag (Cf)"},
      {0x10FFFD, false, "private use, last plane"},
      {0x110000, false, "beyond Unicode"},
      {0xFFFFFFFF, false, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.code_point), c.printable)
        << fmt::format("U+{:04X} {}", uint32_t{c.code_point}, c.what);
  }
}

// Every code point against the table this took over from. Code points may only have become
// printable by being assigned since; with a Unicode 15.0 library they are exactly the recorded
// additions.
TEST(UnicodePrintTest, AgreesWithTheUnicode14TableButForLaterAssignments) {
  // The exact count is checked only when the linked utf8proc reports 15.0.0. With any version, a
  // code point still may not stop being printable.
  const bool unicode15 = std::string_view(utf8proc_unicode_version()) == "15.0.0";
  std::string unexpected;
  size_t differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The 14.0 table lists non-printable ranges, so a code point absent from it was printable
    // then.
    const bool before = !contains(k_unicode14_non_printable, c);
    const bool now = IsPrint(c);
    if (before == now) continue;
    ++differences;
    const bool assigned_since = !before && now;
    // A code point that stopped being printable is always reported. One that became printable is
    // reported only against a 15.0 library, and only if it is not a recorded addition.
    if (!assigned_since || (unicode15 && !contains(k_unicode15_printable_additions, c))) {
      // Collection stops once the list passes 2000 characters, so a wholesale mismatch does not
      // produce a huge message.
      if (unexpected.size() < 2000) unexpected += fmt::format(" U+{:04X}", uint32_t{c});
    }
  }
  EXPECT_EQ(unexpected, "") << "code points that differ from the Unicode 14.0 table";
  if (unicode15) {
    size_t additions = 0;
    for (const CodePointRange& r : k_unicode15_printable_additions)
      additions += r.last - r.first + 1;
    // Every counted difference here is an accepted addition, so matching the total means each
    // recorded addition really changed.
    EXPECT_EQ(differences, additions);
  }
}

}  // namespace
}  // namespace tessaline::util
