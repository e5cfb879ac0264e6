/*
 * Checks ColumnWriter and AlignColumns. ColumnWriter pads every cell except the last in a row to
 * the widest cell of its column plus two spaces. AlignColumns lays out tab-separated text in
 * blocks of consecutive lines, following the rules the cases below spell out.
 */
#include "util/columns.hpp"

#include <gtest/gtest.h>

namespace tessaline::util {
namespace {

// nginx is the widest first cell at 5 characters, so that column is 7 wide and "a" gets six spaces
// after it. running and stopped make the second column 9 wide. An empty writer yields an empty
// string.
TEST(ColumnWriterTest, PadsColumnsByTwoAndLeavesLastCellAlone) {
  ColumnWriter table;
  table.add_row({"NAME", "STATUS", "AGE"});
  table.add_row({"nginx", "running", "5m"});
  table.add_row({"a", "stopped", "1h"});
  EXPECT_EQ(table.str(),
            "NAME   STATUS   AGE\n"
            "nginx  running  5m\n"
            "a      stopped  1h\n");
  EXPECT_EQ(ColumnWriter().str(), "");
}

// The first cell is five bytes long yet gets three spaces to abc's two, so the column is three
// wide from abc and that cell counts as two.
TEST(ColumnWriterTest, WidthsCountCodePoints) {
  ColumnWriter table;
  table.add_row({"\xc3\xa9\xe2\x9c\x93", "x"});
  table.add_row({"abc", "y"});
  EXPECT_EQ(table.str(), "\xc3\xa9\xe2\x9c\x93   x\nabc  y\n");
}

TEST(AlignColumnsTest, MatchesTabwriterLayout) {
  struct Case {
    std::string name, input, output;
  };
  const Case cases[] = {
      // A column spans only consecutive lines that have it; a line of one cell breaks every
      // column.
      {"blocks", "a\tb\tc\naaaa\tbbbbbbb\nx\nyy\tz\n", "a     b  c\naaaa  bbbbbbb\nx\nyy  z\n"},
      {"inner column of one line", "a\tb\ncc\tdd\tee\nf\tg\n", "a   b\ncc  dd  ee\nf   g\n"},
      {"empty cells are padded", "\tb\naaa\tc\n", "     b\naaa  c\n"},
      {"trailing tab makes a column", "a\t\nbb\t\n", "a   \nbb  \n"},
      {"no final line break", "a\tb\ncc\td", "a   b\ncc  d"},
      {"trailing tab without line break", "a\tb\nc\t", "a  b\nc"},
      {"form feed ends the columns", "a\tb\fcccc\td\n", "a  b\ncccc  d\n"},
      {"vertical tab ends a cell", "a\vb\nccc\vd\n", "a    b\nccc  d\n"},
      {"blank lines", "\n\na\tb\n", "\n\na  b\n"},
      {"plain text", "just text", "just text"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AlignColumns(c.input), c.output);
  }
}

}  // namespace
}  // namespace tessaline::util
