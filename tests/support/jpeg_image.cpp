/*
 * Encodes the four-quadrant test pattern as JPEG and decodes JPEG bytes back to RGB pixels with
 * libjpeg, entirely in memory. TestPatternJPEG asks TestPatternColor for every pixel, so a test
 * can compare decoded pixels with the same function through NearColor, whose tolerance absorbs
 * compression error. Decoding routes libjpeg's fatal errors through a longjmp back into
 * DecodeJPEG, which then returns an empty image.
 */
#include "support/jpeg_image.hpp"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace tessaline::testing {

namespace {

// `manager` is the first member, so the error pointer libjpeg holds can be cast back to ErrorJump.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's error exit; it never returns, jumping back to the setjmp in DecodeJPEG.
void on_error(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  std::longjmp(error->jump, 1);
}

}  // namespace

RGB TestPatternColor(int width, int height, int x, int y) {
  // Halves split at width / 2 and height / 2 with integer division: for width 5, x = 0 and 1 are
  // left and x = 2 to 4 are right.
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? RGB{0, 255, 0} : RGB{255, 0, 0};
  return right ? RGB{255, 255, 255} : RGB{0, 0, 255};
}

std::string TestPatternJPEG(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // libjpeg allocates `out` with malloc and sets out_size when compression finishes; it is copied
  // and freed below.
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Quality 95 keeps block edges close to the pattern's colours.
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One RGB row buffer is reused for every scanline.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const RGB c = TestPatternColor(width, height, x, y);
      row[x * 3] = static_cast<uint8_t>(c.r);
      row[x * 3 + 1] = static_cast<uint8_t>(c.g);
      row[x * 3 + 2] = static_cast<uint8_t>(c.b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), out_size);
  std::free(out);
  return bytes;
}

DecodedImage DecodeJPEG(std::string_view jpeg) {
  DecodedImage image;
  jpeg_decompress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_error;
  // setjmp returns 0 on the first pass; after a libjpeg error it returns 1 here, the decoder is
  // destroyed and an image of width 0 is returned.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // RGB output gives 3 bytes per pixel, matching the layout of DecodedImage::rgb.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  while (info.output_scanline < info.output_height) {
    // Each scanline is decoded straight into its place in the image buffer, at output_scanline *
    // width * 3.
    JSAMPROW rows[1] = {image.rgb.data() +
                        static_cast<size_t>(info.output_scanline) * image.width * 3};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

RGB DecodedImage::at(int x, int y) const {
  // Row-major index: for width 4, pixel (2, 1) starts at (1 * 4 + 2) * 3 = 18.
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Channels are compared separately; one channel off by more than `tolerance` fails the match.
bool NearColor(const RGB& a, const RGB& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

}  // namespace tessaline::testing
