// Aligned text tables. Cells are separated by tabs; every cell that is followed by a tab belongs
// to a column, and a column is as wide as its widest cell plus two spaces over each run of
// consecutive lines that have that column. The last cell of a line is not part of any column and
// is written without padding. Widths count code points, not bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::util {

// Aligns text that already holds its cells and lines: "\t" (or "\v") ends a cell, "\n" ends a
// line, "\f" ends a line and also every column (later lines are aligned on their own). Text after
// the last line break is kept, aligned as a line of its own and written without a line break.
std::string AlignColumns(std::string_view tab_separated_text);

class ColumnWriter {
 public:
  // Adds one line whose cells are `cells`, in order. Cells should not hold tabs or line breaks.
  void add_row(std::vector<std::string> cells);
  // Adds text holding tabs and line breaks as it is, like writing to the table directly.
  void add_text(std::string_view text);
  // The aligned table; every row ends with a line feed.
  std::string str() const;

 private:
  std::string m_text;
};

}  // namespace tessaline::util
