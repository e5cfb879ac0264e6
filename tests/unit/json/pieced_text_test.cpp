/*
 * Checks that PiecedText builds its text from (begin, length) ranges over one buffer, taken in the
 * order given, and refuses any range that reaches past the buffer. pieces_of collects what
 * for_each_piece yields, so each case also fixes how the text splits into pieces.
 */
#include "json/pieced_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaline::json {
namespace {

std::vector<std::string> pieces_of(const PiecedText& text) {
  std::vector<std::string> out;
  text.for_each_piece([&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

TEST(PiecedTextTest, ReadsItsRangesInOrder) {
  const struct {
    const char* name;
    std::vector<PiecedText::Piece> pieces;
    std::string text;
    std::vector<std::string> read;
  } cases[] = {
      {"reordered", {{6, 5}, {5, 1}, {0, 5}}, "world hello", {"world", " ", "hello"}},
      {"adjacent ranges are one", {{0, 2}, {2, 3}, {0, 1}}, "helloh", {"hello", "h"}},
      {"empty ranges are skipped", {{3, 0}, {4, 1}, {11, 0}}, "o", {"o"}},
      {"nothing", {}, "", {}},
  };
  for (const auto& c : cases) {
    // Over "hello world", {6, 5} reads "world", {5, 1} the space and {0, 5} "hello". The touching
    // ranges {0, 2} and {2, 3} come back as the single piece "hello", and {11, 0} at the very end
    // is accepted.
    const PiecedText text("hello world", c.pieces);
    EXPECT_EQ(text.str(), c.text) << c.name;
    EXPECT_EQ(text.size(), c.text.size()) << c.name;
    EXPECT_EQ(pieces_of(text), c.read) << c.name;
    EXPECT_EQ(PiecedText(text).str(), c.text) << c.name;
  }
  PiecedText whole(std::string("all of it"));
  EXPECT_EQ(pieces_of(whole), std::vector<std::string>{"all of it"});
  EXPECT_EQ(std::move(whole).str(), "all of it");
  EXPECT_EQ(PiecedText(std::string()).size(), 0u);
}

TEST(PiecedTextTest, RefusesRangesOutsideTheBuffer) {
  for (const PiecedText::Piece piece :
       {PiecedText::Piece{0, 6}, PiecedText::Piece{6, 0}, PiecedText::Piece{5, UINT32_MAX}}) {
    // Against the five bytes of "hello": {0, 6} ends one byte past the end, {6, 0} starts past it,
    // and begin 5 plus length UINT32_MAX does not fit in 32 bits.
    EXPECT_THROW(PiecedText("hello", {piece}), std::out_of_range) << piece.begin;
  }
}

}  // namespace
}  // namespace tessaline::json
