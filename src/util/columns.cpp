#include "util/columns.hpp"

#include <cstddef>

#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

constexpr size_t k_padding = 2;

struct Cell {
  std::string_view text;
  size_t width = 0;  // in code points
};

using Line = std::vector<Cell>;

// Lays out one section (a run of lines no "\f" separates). Column widths are found block by
// block: a block of column c is a run of consecutive lines that each have a cell at c followed by
// a tab (the last cell of a line never counts). Each block's lines are then laid out recursively
// with the width of c fixed, so widths to the left are always known when a line is written.
class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, std::string& out, bool last_section)
      : m_lines(lines), m_out(out), m_last_section(last_section) {}

  void run() { format(0, m_lines.size()); }

 private:
  void format(size_t line0, size_t line1) {
    const size_t column = m_widths.size();
    for (size_t current = line0; current < line1; ++current) {
      if (column + 1 >= m_lines[current].size()) continue;
      // A block of this column starts here: lines before it are finished.
      write_lines(line0, current);
      line0 = current;
      size_t width = 0;
      for (; current < line1 && column + 1 < m_lines[current].size(); ++current) {
        width = std::max(width, m_lines[current][column].width + k_padding);
      }
      m_widths.push_back(width);
      format(line0, current);
      m_widths.pop_back();
      line0 = current;
      if (current == line1) break;
    }
    write_lines(line0, line1);
  }

  void write_lines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = m_lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        m_out.append(line[j].text);
        if (j < m_widths.size()) m_out.append(m_widths[j] - line[j].width, ' ');
      }
      // The very last line of the text has no line break after it.
      if (!(m_last_section && i + 1 == m_lines.size())) m_out.push_back('\n');
    }
  }

  const std::vector<Line>& m_lines;
  std::string& m_out;
  bool m_last_section;
  std::vector<size_t> m_widths;
};

}  // namespace

std::string AlignColumns(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::vector<Line> lines(1);
  size_t cell_start = 0;
  const auto end_cell = [&](size_t end) {
    std::string_view cell = text.substr(cell_start, end - cell_start);
    lines.back().push_back(Cell{cell, RuneCount(cell)});
    cell_start = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\v') {
      end_cell(i);
    } else if (c == '\n' || c == '\f') {
      end_cell(i);
      lines.emplace_back();
      if (c == '\f') {
        // The section ends here: its last (now empty) line is dropped, and the lines so far are
        // laid out without regard to what follows.
        lines.pop_back();
        Formatter(lines, out, false).run();
        lines.assign(1, Line{});
      }
    }
  }
  // Text after the last line break is a cell of its own; an empty remainder adds no cell.
  if (cell_start < text.size()) end_cell(text.size());
  Formatter(lines, out, true).run();
  return out;
}

void ColumnWriter::add_row(std::vector<std::string> cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) m_text.push_back('\t');
    m_text += cells[i];
  }
  m_text.push_back('\n');
}

void ColumnWriter::add_text(std::string_view text) { m_text.append(text); }

std::string ColumnWriter::str() const { return AlignColumns(m_text); }

}  // namespace tessaline::util
