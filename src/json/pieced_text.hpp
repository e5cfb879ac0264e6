// A text held as ranges of one buffer, read in the order they are listed: what a writer that
// reorders large parts of its output without moving them hands over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::json {

class PiecedText {
 public:
  // Offsets of 32 bits: a text of millions of pieces takes eight bytes for each.
  struct Piece {
    uint32_t begin;
    uint32_t length;
  };

  PiecedText() = default;
  // The whole of `text`, as one piece.
  explicit PiecedText(std::string text);
  // The ranges `pieces` of `buffer`, each within it; a buffer of less than 4 GiB.
  PiecedText(std::string buffer, std::vector<Piece> pieces);

  size_t size() const { return m_size; }
  // Calls `f(std::string_view)` with the text's pieces in order, none empty.
  template <typename F>
  void for_each_piece(F&& f) const {
    // Pieces out of order are scattered over the buffer: the bytes of a piece a few ahead are
    // asked for while this one is read.
    constexpr size_t k_ahead = 6;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      if (i + k_ahead < m_pieces.size()) prefetch(m_pieces[i + k_ahead]);
      const Piece& piece = m_pieces[i];
      f(std::string_view(m_buffer.data() + piece.begin, piece.length));
    }
  }
  // The text in one string.
  std::string str() const&;
  std::string str() &&;

 private:
  void prefetch(const Piece& piece) const {
    // The first cache lines only: a long piece is read in order, which the processor foresees.
    constexpr size_t k_line = 64;
    constexpr size_t k_lines = 8;
    const char* at = m_buffer.data() + piece.begin;
    const size_t lines = std::min(k_lines, (piece.length + k_line - 1) / k_line);
    for (size_t line = 0; line < lines; ++line) __builtin_prefetch(at + line * k_line);
  }
  bool is_whole_buffer() const {
    return m_pieces.size() == 1 && m_pieces[0].begin == 0 && m_pieces[0].length == m_buffer.size();
  }

  std::string m_buffer;
  std::vector<Piece> m_pieces;
  size_t m_size = 0;
};

}  // namespace tessaline::json
