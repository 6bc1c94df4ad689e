/*
 * Reads a PNG file with libpng into a PngImage that holds its header fields and its rows exactly
 * as stored, since no transformations are set up. read_png opens the file and read_png_into fills
 * the image. Afterwards rgba converts stored 8-bit RGB or RGBA rows to RGBA8, and any other depth
 * or colour type gives an empty vector.
 */
#include "png_reading.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace huemark::testing {
namespace {

// libpng gives up by longjmp back to here, so this function holds no C++ objects of its own.
bool read_png_into(std::FILE* file, PngImage& image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back here with a nonzero value; both structs are freed and the read
  // reports failure, possibly leaving image partly filled.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  int compression = 0;
  int filter = 0;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_get_IHDR(png, info, &width, &height, &image.bit_depth, &image.colour_type, &image.interlace, &compression,
               &filter);
  image.width = width;
  image.height = height;
  // Rows keep the file's own layout, so a 64-pixel-wide 8-bit RGB image has 192 bytes per row.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  image.stored.resize(row_bytes * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image.stored.data() + y * row_bytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> PngImage::rgba() const {
  if (bit_depth != 8) return {};
  if (colour_type == PNG_COLOR_TYPE_RGBA) return stored;
  if (colour_type != PNG_COLOR_TYPE_RGB) return {};
  std::vector<std::uint8_t> pixels;
  pixels.reserve(stored.size() / 3 * 4);
  // Each 3-byte pixel becomes 4 bytes with alpha 255; the i + 2 bound stops before a trailing
  // partial pixel.
  for (std::size_t i = 0; i + 2 < stored.size(); i += 3) {
    pixels.insert(pixels.end(), {stored[i], stored[i + 1], stored[i + 2], 255});
  }
  return pixels;
}

std::optional<PngImage> read_png(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  PngImage image;
  const bool read = read_png_into(file, image);
  // The file is closed whether or not the read succeeded, because read_png_into never closes it.
  std::fclose(file);
  if (!read) return std::nullopt;
  return image;
}

}  // namespace huemark::testing
