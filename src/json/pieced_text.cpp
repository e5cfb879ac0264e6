/*
 * Holds a text as ordered ranges of one buffer: the constructors check each range, drop empty ones
 * and merge neighbours, and str joins the ranges into one string, handing over the buffer itself
 * when a single range covers all of it.
 */
#include "json/pieced_text.hpp"

#include <stdexcept>

namespace tessaline::json {

PiecedText::PiecedText(std::string text) : PiecedText(std::move(text), {}) {
  // An empty text gets no piece, so size stays 0.
  if (!m_buffer.empty()) {
    m_pieces.push_back({0, static_cast<uint32_t>(m_buffer.size())});
    m_size = m_buffer.size();
  }
}

PiecedText::PiecedText(std::string buffer, std::vector<Piece> pieces)
    : m_buffer(std::move(buffer)), m_pieces(std::move(pieces)) {
  if (m_buffer.size() > UINT32_MAX) throw std::length_error("PiecedText: buffer of 4 GiB or more");
  // Ranges that follow each other in the buffer are read as one; empty ones are dropped.
  size_t kept = 0;
  for (const Piece& piece : m_pieces) {
    // Comparing the length with size minus begin avoids overflowing begin plus length.
    if (piece.begin > m_buffer.size() || piece.length > m_buffer.size() - piece.begin) {
      throw std::out_of_range("PiecedText: piece outside its buffer");
    }
    if (piece.length == 0) continue;
    m_size += piece.length;
    // Pieces {0,5} then {5,3} merge into {0,8}; kept compacts the vector in place.
    if (kept > 0 && m_pieces[kept - 1].begin + m_pieces[kept - 1].length == piece.begin) {
      m_pieces[kept - 1].length += piece.length;
    } else {
      m_pieces[kept++] = piece;
    }
  }
  m_pieces.resize(kept);
}

std::string PiecedText::str() const& {
  if (is_whole_buffer()) return m_buffer;
  std::string text;
  text.reserve(m_size);
  for_each_piece([&](std::string_view piece) { text.append(piece); });
  return text;
}

std::string PiecedText::str() && {
  // Moving the buffer out leaves this object empty, with no pieces.
  if (is_whole_buffer()) {
    m_pieces.clear();
    m_size = 0;
    return std::move(m_buffer);
  }
  return str();
}

}  // namespace tessaline::json
