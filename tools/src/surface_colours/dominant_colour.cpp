#include "surface_colours/dominant_colour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "file_type/dxt_counting.h"
#include "surface_colours/block_image_cells.h"
#include "surface_colours/cell_tally.h"
#include "surface_colours/direct_colour_cells.h"

namespace huemark {
namespace {

using dat::load_u16le;
using dat::load_u32le;

constexpr unsigned kMinAlpha = 128;  // a pixel at least half opaque counts
static_assert(kMinAlpha == dat::dxt::kHalfOpaque, "block images count the texels that pixels would count");
constexpr unsigned kBuckets = 4096;
constexpr Rgb kNoPixels{128, 128, 128};

// The top four bits of each channel, red the most significant.
constexpr unsigned bucket_of(unsigned r, unsigned g, unsigned b) noexcept {
  return (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
}

// The 4096 buckets, kept from image to image. Taking the answer visits only the buckets
// that were filled, and empties them again: a small image costs what it fills, not a
// 128 KiB clear and a scan of every bucket.
class Histogram {
 public:
  // Adds `count` > 0 pixels of colour (r, g, b).
  void add(unsigned r, unsigned g, unsigned b, std::uint32_t count) noexcept {
    const unsigned index = bucket_of(r, g, b);
    Bucket& bucket = buckets_[index];
    if (bucket.count == 0) filled_[filled_count_++] = static_cast<std::uint16_t>(index);
    bucket.count += count;
    bucket.r += std::uint64_t{r} * count;
    bucket.g += std::uint64_t{g} * count;
    bucket.b += std::uint64_t{b} * count;
  }

  // The fullest bucket with its sums, the highest index winning a tie, and for the evidence
  // the runner-up and the pixels counted. Leaves the histogram empty.
  template <Findings kFindings>
  [[nodiscard]] CellTally take() noexcept {
    CellTally tally;
    // Only a filled bucket can win once one is filled, so the filled ones are all there is to
    // compare.
    const auto share = [&](unsigned index) {
      const Bucket& bucket = buckets_[index];
      return CellShare{index, bucket.count, ChannelSums{bucket.r, bucket.g, bucket.b}};
    };
    const auto beats = [](std::uint64_t count, unsigned index, const CellShare& other) {
      return count > other.count || (count == other.count && index > other.cell);
    };
    for (std::size_t i = 0; i < filled_count_; ++i) {
      const unsigned index = filled_[i];
      const std::uint64_t count = buckets_[index].count;
      if (beats(count, index, tally.fullest)) {
        if constexpr (kFindings == Findings::Evidence) tally.runner_up = tally.fullest;
        tally.fullest = share(index);
      } else if (kFindings == Findings::Evidence && beats(count, index, tally.runner_up)) {
        tally.runner_up = share(index);
      }
      if constexpr (kFindings == Findings::Evidence) tally.counted += count;
    }
    for (std::size_t i = 0; i < filled_count_; ++i) buckets_[filled_[i]] = Bucket{};
    filled_count_ = 0;
    return tally;
  }

 private:
  struct Bucket {
    std::uint64_t count = 0;
    std::uint64_t r = 0, g = 0, b = 0;  // sums of the channels
  };

  std::array<Bucket, kBuckets> buckets_{};
  std::array<std::uint16_t, kBuckets> filled_{};  // indices of the non-empty buckets, in no order
  std::size_t filled_count_ = 0;
};

// One histogram per thread, empty between images.
Histogram& histogram() {
  static thread_local Histogram instance;
  return instance;
}

// A8 and CustomLscapeAlpha: one grey level per pixel, made opaque grey. Grey g lies in
// bucket 273 * (g >> 4), so the 16 buckets in use rise with the level, and counting the 256
// levels gives every bucket's count and sum.
template <Findings kFindings>
CellTally grey_cells(dat::ByteView stored) {
  std::array<std::uint64_t, 256> levels{};
#pragma GCC unroll 4
  for (const std::uint8_t level : stored) ++levels[level];
  CellTally tally;
  for (unsigned top = 0; top < 16; ++top) {
    CellShare cell{273 * top, 0, {}};
    for (unsigned level = 16 * top; level < 16 * top + 16; ++level) {
      cell.count += levels[level];
      cell.sums.r += levels[level] * level;
    }
    if (cell.count == 0) continue;
    cell.sums.g = cell.sums.b = cell.sums.r;
    // Cells rise with the level, so a later one wins a tie.
    if (cell.count >= tally.fullest.count) {
      tally.runner_up = tally.fullest;
      tally.fullest = cell;
    } else if (cell.count >= tally.runner_up.count) {
      tally.runner_up = cell;
    }
    tally.counted += cell.count;
  }
  if constexpr (kFindings == Findings::Colour) {
    tally.runner_up = CellShare{};
    tally.counted = 0;
  }
  return tally;
}

// The stored pixels of a direct-colour texture, or to_rgba8's error: DimensionOverflow from
// the pixel count, then ShortRead when fewer than bytes_per_pixel * width * height bytes are
// stored.
std::expected<dat::ByteView, dat::TextureDecodeError> stored_pixels(const dat::TextureView& texture,
                                                                    std::size_t bytes_per_pixel) {
  const auto pixels = texture.rgba8_pixel_count();
  if (!pixels) return std::unexpected(pixels.error());
  if (*pixels > std::numeric_limits<std::uint64_t>::max() / bytes_per_pixel ||
      *pixels * bytes_per_pixel > texture.source_data.size()) {
    return std::unexpected(dat::TextureDecodeError::short_read());
  }
  return texture.source_data.first(*pixels * bytes_per_pixel);
}

// ---------------------------------------------------------------------------------------
// Palettised images.

// Index16's counters: 65,536 of them, kept from image to image. `seen` marks the indices in
// use, a bit each, and `seen_words` the words of `seen` in use, so that reading them out
// ascending and clearing them costs what the image uses.
struct WideCounts {
  std::array<std::uint32_t, 65536> counts{};
  std::array<std::uint64_t, 1024> seen{};
  std::array<std::uint64_t, 16> seen_words{};
};

WideCounts& wide_counts() {
  static thread_local WideCounts instance;
  return instance;
}

IndexUsage count_narrow(dat::ByteView indices) {
  std::array<std::uint32_t, 256> counts{};
  for (const std::uint8_t index : indices) ++counts[index];
  IndexUsage usage;
  usage.counts.reserve(static_cast<std::size_t>(
      std::count_if(counts.begin(), counts.end(), [](std::uint32_t count) { return count != 0; })));
  for (std::size_t index = 0; index < counts.size(); ++index) {
    if (counts[index] != 0) usage.counts.emplace_back(static_cast<std::uint16_t>(index), counts[index]);
  }
  return usage;
}

IndexUsage count_wide(dat::ByteView indices) {
  WideCounts& wide = wide_counts();
  std::uint32_t* const counts = wide.counts.data();
  std::uint64_t* const seen = wide.seen.data();
  std::uint64_t* const seen_words = wide.seen_words.data();
  std::size_t distinct = 0;
  const std::size_t pixels = indices.size() / 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned index = load_u16le(indices.data() + 2 * i);
    if (counts[index]++ == 0) {
      ++distinct;
      seen[index >> 6] |= std::uint64_t{1} << (index & 63);
      seen_words[index >> 12] |= std::uint64_t{1} << ((index >> 6) & 63);
    }
  }
  IndexUsage usage;
  usage.counts.reserve(distinct);
  for (unsigned group = 0; group < wide.seen_words.size(); ++group) {
    for (std::uint64_t words = std::exchange(seen_words[group], 0); words != 0; words &= words - 1) {
      const unsigned word = 64 * group + static_cast<unsigned>(std::countr_zero(words));
      for (std::uint64_t bits = std::exchange(seen[word], 0); bits != 0; bits &= bits - 1) {
        const unsigned index = 64 * word + static_cast<unsigned>(std::countr_zero(bits));
        usage.counts.emplace_back(static_cast<std::uint16_t>(index), std::exchange(counts[index], 0));
      }
    }
  }
  return usage;
}

// Adds the colours in use to the histogram, or fails without adding when an index lies
// beyond the palette.
std::expected<void, dat::TextureDecodeError> add_usage(Histogram& histogram, const IndexUsage& usage,
                                                       const std::vector<std::uint32_t>& colours) {
  for (const auto& [index, count] : usage.counts) {
    if (index >= colours.size()) return std::unexpected(dat::TextureDecodeError::palette_index_out_of_range());
  }
  for (const auto& [index, count] : usage.counts) {
    const std::uint32_t colour = colours[index];  // 0xAARRGGBB
    if (count != 0 && (colour >> 24) >= kMinAlpha) {
      histogram.add((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, count);
    }
  }
  return {};
}

}  // namespace

namespace detail {

template <Findings kFindings>
ImageCells cells_of(dat::ByteView rgba) {
  Histogram& buckets = histogram();
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t k = 0; k < pixels; ++k) {
    const std::uint8_t* p = rgba.data() + 4 * k;
    if (p[3] >= kMinAlpha) buckets.add(p[0], p[1], p[2], 1);
  }
  return ImageCells{buckets.take<kFindings>(), pixels};
}

template <Findings kFindings>
ImageCells cells_of(const dat::Texture::BlockImage& image) {
  return ImageCells{block_image_cells<kFindings>(image), std::uint64_t{image.width} * image.height};
}

template <Findings kFindings>
std::expected<ImageCells, dat::TextureDecodeError> cells_of(const IndexUsage& usage, const dat::Palette& palette) {
  Histogram& buckets = histogram();
  if (const auto added = add_usage(buckets, usage, palette.colors); !added) return std::unexpected(added.error());
  std::uint64_t pixels = 0;
  for (const auto& [index, count] : usage.counts) pixels += count;
  return ImageCells{buckets.take<kFindings>(), pixels};
}

template <Findings kFindings>
std::expected<ImageCells, dat::TextureDecodeError> cells_of(const dat::Texture::IndexedImage& image) {
  // IndexUsage counts in 32 bits; a larger image is counted in parts, into one histogram.
  const std::size_t part_bytes = (image.bytes_per_index == 2 ? 2 : 1) * (std::size_t{1} << 31);
  Histogram& buckets = histogram();
  std::size_t first = 0;
  do {
    const dat::ByteView part = image.indices.subspan(first, std::min(part_bytes, image.indices.size() - first));
    const auto added = add_usage(buckets, count_index_usage(part, image.bytes_per_index), image.palette.colors);
    if (!added) {
      (void)buckets.take<Findings::Colour>();  // empty for the next image
      return std::unexpected(added.error());
    }
    first += part.size();
  } while (first < image.indices.size());
  return ImageCells{buckets.take<kFindings>(), image.indices.size() / (image.bytes_per_index == 2 ? 2 : 1)};
}

template <Findings kFindings>
std::expected<ImageCells, dat::TextureDecodeError> cells_of_direct_colour(const dat::TextureView& texture) {
  using K = dat::PixelFormatKind;
  const K kind = texture.format().kind();
  std::size_t bytes_per_pixel = 1;
  switch (kind) {
    case K::R8G8B8:
    case K::CustomLscapeR8G8B8:
      bytes_per_pixel = 3;
      break;
    case K::A8R8G8B8:
      bytes_per_pixel = 4;
      break;
    case K::A8:
    case K::CustomLscapeAlpha:
      break;
    case K::Unknown:
    case K::R5G6B5:
    case K::A4R4G4B4:
    case K::P8:
    case K::Index16:
    case K::Dxt1:
    case K::Dxt3:
    case K::Dxt5:
    case K::Other:
      std::abort();  // the caller's mistake, not the file's
  }
  const auto stored = stored_pixels(texture, bytes_per_pixel);
  if (!stored) return std::unexpected(stored.error());
  const std::size_t pixels = stored->size() / bytes_per_pixel;
  switch (bytes_per_pixel) {
    case 3:
      return ImageCells{direct_colour_cells<kFindings>(
                            kind == K::R8G8B8 ? StoredPixel::BlueGreenRed : StoredPixel::RedGreenBlue, *stored, pixels),
                        pixels};
    case 4:
      return ImageCells{direct_colour_cells<kFindings>(StoredPixel::BlueGreenRedAlpha, *stored, pixels), pixels};
    default:
      return ImageCells{grey_cells<kFindings>(*stored), pixels};
  }
}

template ImageCells cells_of<Findings::Colour>(dat::ByteView);
template ImageCells cells_of<Findings::Colour>(const dat::Texture::BlockImage&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of<Findings::Colour>(const IndexUsage&, const dat::Palette&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of<Findings::Colour>(const dat::Texture::IndexedImage&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of_direct_colour<Findings::Colour>(const dat::TextureView&);

template ImageCells cells_of<Findings::Evidence>(dat::ByteView);
template ImageCells cells_of<Findings::Evidence>(const dat::Texture::BlockImage&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of<Findings::Evidence>(const IndexUsage&, const dat::Palette&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of<Findings::Evidence>(const dat::Texture::IndexedImage&);
template std::expected<ImageCells, dat::TextureDecodeError> cells_of_direct_colour<Findings::Evidence>(const dat::TextureView&);

namespace {
Rgb mean_of(const CellShare& share) noexcept {
  return Rgb{static_cast<std::uint8_t>(share.sums.r / share.count), static_cast<std::uint8_t>(share.sums.g / share.count),
             static_cast<std::uint8_t>(share.sums.b / share.count)};
}
}  // namespace

Rgb colour_of(const CellTally& tally) noexcept {
  return tally.fullest.count == 0 ? kNoPixels : mean_of(tally.fullest);
}

ColourWithEvidence with_evidence(const ImageCells& cells) {
  ColourWithEvidence out{colour_of(cells.tally), {cells.pixels, cells.tally.counted, cells.tally.fullest.count, {}, 0}};
  if (cells.tally.runner_up.count != 0) {
    out.evidence.runner_up = mean_of(cells.tally.runner_up);
    out.evidence.runner_up_cell = cells.tally.runner_up.count;
  }
  return out;
}

}  // namespace detail

Rgb dominant_colour(dat::ByteView rgba) { return detail::colour_of(detail::cells_of<Findings::Colour>(rgba).tally); }

Rgb dominant_colour(const dat::Texture::BlockImage& image) {
  return detail::colour_of(detail::cells_of<Findings::Colour>(image).tally);
}

IndexUsage count_index_usage(dat::ByteView indices, std::size_t bytes_per_index) {
  return bytes_per_index == 2 ? count_wide(indices) : count_narrow(indices);
}

std::expected<Rgb, dat::TextureDecodeError> dominant_colour(const IndexUsage& usage, const dat::Palette& palette) {
  return detail::colour_only(detail::cells_of<Findings::Colour>(usage, palette));
}

std::expected<Rgb, dat::TextureDecodeError> dominant_colour(const dat::Texture::IndexedImage& image) {
  return detail::colour_only(detail::cells_of<Findings::Colour>(image));
}

std::expected<Rgb, dat::TextureDecodeError> dominant_colour_of_direct_colour(const dat::TextureView& texture) {
  return detail::colour_only(detail::cells_of_direct_colour<Findings::Colour>(texture));
}

ColourWithEvidence dominant_colour_with_evidence(dat::ByteView rgba) {
  return detail::with_evidence(detail::cells_of<Findings::Evidence>(rgba));
}

ColourWithEvidence dominant_colour_with_evidence(const dat::Texture::BlockImage& image) {
  return detail::with_evidence(detail::cells_of<Findings::Evidence>(image));
}

std::expected<ColourWithEvidence, dat::TextureDecodeError> dominant_colour_with_evidence(
    const IndexUsage& usage, const dat::Palette& palette) {
  return detail::evidence_only(detail::cells_of<Findings::Evidence>(usage, palette));
}

std::expected<ColourWithEvidence, dat::TextureDecodeError> dominant_colour_with_evidence(
    const dat::Texture::IndexedImage& image) {
  return detail::evidence_only(detail::cells_of<Findings::Evidence>(image));
}

}  // namespace huemark
