// JPEG pictures for the display tests: a test pattern of four coloured quadrants, encoded with
// libjpeg, and the decoding of a screenshot back into pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

struct RGB {
  int r = 0, g = 0, b = 0;
};

// Top left red, top right green, bottom left blue, bottom right white.
std::string TestPatternJPEG(int width, int height);
// The colour the test pattern has at (x, y).
RGB TestPatternColor(int width, int height, int x, int y);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
  RGB at(int x, int y) const;
};

// Empty (width 0) when `jpeg` is not a JPEG image.
DecodedImage DecodeJPEG(std::string_view jpeg);

// Each channel within `tolerance` of the other's.
bool NearColor(const RGB& a, const RGB& b, int tolerance = 40);

}  // namespace tessaline::testing
