#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "file_type/palette.h"
#include "file_type/texture.h"
#include "surface_colours/colour.h"
#include "utils/bytes.h"

namespace huemark {

// The colour that best represents an RGBA8 image: pixels with alpha >= 128 are sorted
// into 4096 buckets by the top four bits of R, G and B; the fullest bucket wins (the
// highest index among equals) and its pixels' average, rounded down, is the result.
// An image without such pixels gives (128, 128, 128). Trailing bytes short of a whole
// pixel are ignored.
[[nodiscard]] Rgb dominant_colour(dat::ByteView rgba);

// The dominant colour of what the block decoder makes of `image`, counted from each
// block's colour table instead of from decoded pixels: the same colour, without the RGBA8
// buffer.
[[nodiscard]] Rgb dominant_colour(const dat::Texture::BlockImage& image);

// How often each palette index occurs in a palettised image: all its dominant colour depends
// on besides the palette, so it is counted once per texture and combined with any palette.
struct IndexUsage {
  // (index, count) for every index that occurs, ascending by index; every count > 0.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> counts;
};
// Counts the first indices.size() / bytes_per_index indices (bytes_per_index 1 for P8; 2 for Index16, little-endian).
// There must be fewer than 2^32 of them, as in any texture Texture::unpack reads (its data is
// shorter than 2^31 bytes).
[[nodiscard]] IndexUsage count_index_usage(dat::ByteView indices, std::size_t bytes_per_index);
// What dominant_colour(to_rgba8) gives for an image with this usage and palette:
// PaletteIndexOutOfRange when an index in use lies beyond the palette, else the colour.
[[nodiscard]] std::expected<Rgb, dat::TextureDecodeError> dominant_colour(const IndexUsage& usage,
                                                                         const dat::Palette& palette);

// The dominant colour of what to_rgba8 makes of a palettised image, from its index usage;
// or PaletteIndexOutOfRange, as to_rgba8 fails, when an index lies beyond the palette.
[[nodiscard]] std::expected<Rgb, dat::TextureDecodeError> dominant_colour(const dat::Texture::IndexedImage& image);

// The kinds whose pixels hold their colour: R8G8B8, A8R8G8B8, CustomLscapeR8G8B8, A8 and
// CustomLscapeAlpha.
[[nodiscard]] constexpr bool direct_colour(dat::PixelFormatKind kind) noexcept {
  using K = dat::PixelFormatKind;
  return kind == K::R8G8B8 || kind == K::A8R8G8B8 || kind == K::CustomLscapeR8G8B8 || kind == K::A8 ||
         kind == K::CustomLscapeAlpha;
}

// For a texture of a direct-colour kind only: dominant_colour(texture.to_rgba8(...)), counted
// from the stored pixels without the RGBA8 buffer, or the error to_rgba8 fails with
// (DimensionOverflow, then ShortRead). A Texture passes its view().
[[nodiscard]] std::expected<Rgb, dat::TextureDecodeError> dominant_colour_of_direct_colour(
    const dat::TextureView& texture);

// dominant_colour(texture.to_rgba8(provider)), or to_rgba8's error, for a Texture or a
// TextureView. Block-compressed, palettised and direct-colour textures take the functions
// above, after the same checks to_rgba8 makes; only the kinds that to_rgba8 refuses go
// through it.
template <class Pixels, dat::PaletteProvider Provider>
[[nodiscard]] std::expected<Rgb, dat::TextureDecodeError> dominant_colour_of_texture(
    const dat::BasicTexture<Pixels>& texture, Provider&& provider) {
  const dat::PixelFormatKind kind = texture.format().kind();
  if (kind == dat::PixelFormatKind::Dxt1 || kind == dat::PixelFormatKind::Dxt3 ||
      kind == dat::PixelFormatKind::Dxt5) {
    const auto image = texture.block_image();
    if (!image) return std::unexpected(image.error());
    return dominant_colour(*image);
  }
  if (texture.format().palettised()) {
    const auto image = texture.indexed_image(std::forward<Provider>(provider));
    if (!image) return std::unexpected(image.error());
    return dominant_colour(*image);
  }
  if (direct_colour(kind)) return dominant_colour_of_direct_colour(texture.view());
  auto rgba = texture.to_rgba8(std::forward<Provider>(provider));
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  return dominant_colour(*rgba);
}

}  // namespace huemark
