#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "file_type/palette.h"
#include "file_type/texture.h"
#include "surface_colours/cell_tally.h"
#include "surface_colours/colour.h"
#include "utils/bytes.h"

namespace huemark {

// How a dominant colour came about, from the same counts that give the colour.
struct ColourEvidence {
  std::uint64_t pixels = 0;   // the image's pixels: width x height, or whole pixels of an RGBA8 buffer
  std::uint64_t counted = 0;  // those at least half opaque (alpha >= 128), the ones sorted into cells
  std::uint64_t cell = 0;     // those in the winning cell
  // The fullest of the other cells (the highest index among equals) when another cell holds
  // pixels: its pixels' average, rounded down, and its pixel count.
  std::optional<Rgb> runner_up;
  std::uint64_t runner_up_cell = 0;

  friend bool operator==(const ColourEvidence&, const ColourEvidence&) = default;
};

struct ColourWithEvidence {
  Rgb colour;
  ColourEvidence evidence;

  friend bool operator==(const ColourWithEvidence&, const ColourWithEvidence&) = default;
};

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

// Each function above with the colour's evidence besides, from the same counts. They find what
// the run's functions leave out (the runner-up, the pixels counted), so the run calls those.
[[nodiscard]] ColourWithEvidence dominant_colour_with_evidence(dat::ByteView rgba);
[[nodiscard]] ColourWithEvidence dominant_colour_with_evidence(const dat::Texture::BlockImage& image);
[[nodiscard]] std::expected<ColourWithEvidence, dat::TextureDecodeError> dominant_colour_with_evidence(
    const IndexUsage& usage, const dat::Palette& palette);
[[nodiscard]] std::expected<ColourWithEvidence, dat::TextureDecodeError> dominant_colour_with_evidence(
    const dat::Texture::IndexedImage& image);

namespace detail {

// What the kernels found in one image, and its pixel count.
struct ImageCells {
  CellTally tally;
  std::uint64_t pixels = 0;
};

template <Findings kFindings>
[[nodiscard]] ImageCells cells_of(dat::ByteView rgba);
template <Findings kFindings>
[[nodiscard]] ImageCells cells_of(const dat::Texture::BlockImage& image);
template <Findings kFindings>
[[nodiscard]] std::expected<ImageCells, dat::TextureDecodeError> cells_of(const IndexUsage& usage,
                                                                        const dat::Palette& palette);
template <Findings kFindings>
[[nodiscard]] std::expected<ImageCells, dat::TextureDecodeError> cells_of(const dat::Texture::IndexedImage& image);
template <Findings kFindings>
[[nodiscard]] std::expected<ImageCells, dat::TextureDecodeError> cells_of_direct_colour(
    const dat::TextureView& texture);

[[nodiscard]] Rgb colour_of(const CellTally& tally) noexcept;
[[nodiscard]] ColourWithEvidence with_evidence(const ImageCells& cells);

[[nodiscard]] inline std::expected<Rgb, dat::TextureDecodeError> colour_only(
    const std::expected<ImageCells, dat::TextureDecodeError>& cells) {
  if (!cells) return std::unexpected(cells.error());
  return colour_of(cells->tally);
}
[[nodiscard]] inline std::expected<ColourWithEvidence, dat::TextureDecodeError> evidence_only(
    const std::expected<ImageCells, dat::TextureDecodeError>& cells) {
  if (!cells) return std::unexpected(cells.error());
  return with_evidence(*cells);
}

// The cells of texture.to_rgba8(provider), or to_rgba8's error. Block-compressed, palettised
// and direct-colour textures are counted from their stored pixels, after the same checks
// to_rgba8 makes; only the kinds that to_rgba8 refuses go through it.
template <Findings kFindings, class Pixels, dat::PaletteProvider Provider>
[[nodiscard]] std::expected<ImageCells, dat::TextureDecodeError> cells_of_texture(
    const dat::BasicTexture<Pixels>& texture, Provider&& provider) {
  const dat::PixelFormatKind kind = texture.format().kind();
  if (kind == dat::PixelFormatKind::Dxt1 || kind == dat::PixelFormatKind::Dxt3 ||
      kind == dat::PixelFormatKind::Dxt5) {
    const auto image = texture.block_image();
    if (!image) return std::unexpected(image.error());
    return cells_of<kFindings>(*image);
  }
  if (texture.format().palettised()) {
    const auto image = texture.indexed_image(std::forward<Provider>(provider));
    if (!image) return std::unexpected(image.error());
    return cells_of<kFindings>(*image);
  }
  if (direct_colour(kind)) return cells_of_direct_colour<kFindings>(texture.view());
  const auto rgba = texture.to_rgba8(std::forward<Provider>(provider));
  if (!rgba) return std::unexpected(rgba.error());
  return cells_of<kFindings>(dat::ByteView(*rgba));
}

}  // namespace detail

// dominant_colour(texture.to_rgba8(provider)), or to_rgba8's error, for a Texture or a
// TextureView, counted without the RGBA8 buffer wherever the kind allows.
template <class Pixels, dat::PaletteProvider Provider>
[[nodiscard]] std::expected<Rgb, dat::TextureDecodeError> dominant_colour_of_texture(
    const dat::BasicTexture<Pixels>& texture, Provider&& provider) {
  return detail::colour_only(detail::cells_of_texture<Findings::Colour>(texture, std::forward<Provider>(provider)));
}

// The same with the colour's evidence.
template <class Pixels, dat::PaletteProvider Provider>
[[nodiscard]] std::expected<ColourWithEvidence, dat::TextureDecodeError> dominant_colour_of_texture_with_evidence(
    const dat::BasicTexture<Pixels>& texture, Provider&& provider) {
  return detail::evidence_only(detail::cells_of_texture<Findings::Evidence>(texture, std::forward<Provider>(provider)));
}

}  // namespace huemark
