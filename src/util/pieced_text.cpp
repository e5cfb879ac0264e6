/*
 * PiecedText is an owned buffer plus ordered (begin, length) ranges into it. The text is those
 * ranges read in order, and m_size is the sum of their lengths. str() joins the ranges, or hands
 * back the buffer itself when is_whole_buffer says no joining is needed.
 */
#include "util/pieced_text.hpp"

#include <stdexcept>

namespace tessaline::util {

PiecedText::PiecedText(std::string text) : m_buffer(std::move(text)), m_size(m_buffer.size()) {
  // An empty string gets no piece at all, so the list never holds a zero-length range.
  if (m_size > 0) m_pieces.push_back({0, m_size});
}

PiecedText::PiecedText(std::string buffer, std::vector<Piece> pieces)
    : m_buffer(std::move(buffer)) {
  m_pieces.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    // Checks the length against what remains after begin rather than summing begin + length, so
    // the sum cannot overflow.
    if (piece.begin > m_buffer.size() || piece.length > m_buffer.size() - piece.begin) {
      throw std::out_of_range("PiecedText: piece outside its buffer");
    }
    if (piece.length == 0) continue;
    // Ranges that follow each other in the buffer are read as one.
    if (!m_pieces.empty() && m_pieces.back().begin + m_pieces.back().length == piece.begin) {
      m_pieces.back().length += piece.length;
    } else {
      m_pieces.push_back(piece);
    }
    m_size += piece.length;
  }
}

std::string PiecedText::str() const& {
  if (is_whole_buffer()) return m_buffer;
  std::string text;
  text.reserve(m_size);
  for_each_piece([&](std::string_view piece) { text.append(piece); });
  return text;
}

std::string PiecedText::str() && {
  if (is_whole_buffer()) {
    // The pieces and size are cleared along with the buffer, so the moved-from object reads as
    // empty text.
    m_pieces.clear();
    m_size = 0;
    return std::move(m_buffer);
  }
  // On *this, an lvalue, this call picks the const& overload, which joins the pieces into a fresh
  // string.
  return str();
}

}  // namespace tessaline::util
