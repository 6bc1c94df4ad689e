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

// ---------------------------------------------------------------------------------------
// Direct colour: count the pixels of each bucket, then sum only the winner's pixels. One
// increment per pixel and a second pass that runs many pixels at a time cost less than
// adding four sums per pixel.
//
// A layout of stored pixels provides
//   count(stored, pixels, add): calls add(slot) for every pixel, where the slot is its
//     bucket, or kSkipped when its alpha keeps it out;
//   sum(stored, pixels, bucket): the channel sums of the pixels in `bucket`.

constexpr unsigned kSkipped = kBuckets;

// Counts of every slot in 32 bits, for images of kDenseMin to 2^32 - 1 pixels. Taking the
// winner scans all 4096 and clears them: for a large image that costs less than keeping
// track of the filled ones at every pixel.
class DenseCounts {
 public:
  static constexpr std::uint64_t kDenseMin = 4096;
  static constexpr std::uint64_t kDenseMax = std::numeric_limits<std::uint32_t>::max();

  // Calls fill(add), where add(slot) counts one pixel in `slot`.
  template <class Fill>
  void count(Fill&& fill) noexcept {
    std::uint32_t* const counts = counts_.data();
    fill([counts](unsigned slot) { ++counts[slot]; });
  }

  // The fullest bucket, the highest index winning a tie, and what the evidence asks for;
  // no sums. Leaves every count at 0.
  template <Findings kFindings>
  [[nodiscard]] CellTally take() noexcept {
    const CellTally tally = rank_cells<kFindings>(counts_.data());
    counts_.fill(0);
    return tally;
  }

 private:
  std::array<std::uint32_t, kBuckets + 1> counts_{};
};

// Counts of every slot in 64 bits, with the filled ones kept track of: for images too small
// for a scan of all 4096 to pay, or too large for DenseCounts. Emptied as Histogram is.
class SparseCounts {
 public:
  // Calls fill(add), where add(slot) counts one pixel in `slot`.
  template <class Fill>
  void count(Fill&& fill) noexcept {
    // Locals, so that the fill count stays in a register: the compiler cannot tell a store
    // to counts_ from a store to a member.
    std::uint64_t* const counts = counts_.data();
    std::uint16_t* const filled = filled_.data();
    std::size_t filled_count = filled_count_;
    fill([&](unsigned slot) {
      if (counts[slot]++ == 0) filled[filled_count++] = static_cast<std::uint16_t>(slot);
    });
    filled_count_ = filled_count;
  }

  // The fullest bucket, the highest index winning a tie, and what the evidence asks for;
  // no sums. Leaves the counts empty.
  template <Findings kFindings>
  [[nodiscard]] CellTally take() noexcept {
    CellTally tally;
    const auto beats = [](std::uint64_t count, unsigned slot, const CellShare& other) {
      return count > other.count || (count == other.count && slot > other.cell);
    };
    for (std::size_t i = 0; i < filled_count_; ++i) {
      const unsigned slot = filled_[i];
      const std::uint64_t count = counts_[slot];
      counts_[slot] = 0;
      if (slot == kSkipped) continue;
      if (beats(count, slot, tally.fullest)) {
        if constexpr (kFindings == Findings::Evidence) tally.runner_up = tally.fullest;
        tally.fullest = CellShare{slot, count, {}};
      } else if (kFindings == Findings::Evidence && beats(count, slot, tally.runner_up)) {
        tally.runner_up = CellShare{slot, count, {}};
      }
      if constexpr (kFindings == Findings::Evidence) tally.counted += count;
    }
    filled_count_ = 0;
    return tally;
  }

 private:
  std::array<std::uint64_t, kBuckets + 1> counts_{};
  std::array<std::uint16_t, kBuckets + 1> filled_{};  // the non-zero slots, in no order
  std::size_t filled_count_ = 0;
};

// Both kept from image to image, one of each per thread.
struct SlotCounts {
  DenseCounts dense;
  SparseCounts sparse;
};
SlotCounts& slot_counts() {
  static thread_local SlotCounts instance;
  return instance;
}

template <class Layout, Findings kFindings>
CellTally direct_cells(dat::ByteView stored, std::size_t pixels) {
  const auto count = [&](auto& counts) {
    counts.count([&](auto add) { Layout::count(stored, pixels, add); });
    return counts.template take<kFindings>();
  };
  SlotCounts& counts = slot_counts();
  const bool dense = pixels >= DenseCounts::kDenseMin && pixels <= DenseCounts::kDenseMax;
  CellTally tally = dense ? count(counts.dense) : count(counts.sparse);
  if (tally.fullest.count != 0) tally.fullest.sums = Layout::sum(stored, pixels, tally.fullest.cell);
  // The evidence's runner-up takes a pass of its own: the run never asks for it.
  if (tally.runner_up.count != 0) tally.runner_up.sums = Layout::sum(stored, pixels, tally.runner_up.cell);
  return tally;
}

// A bucket's top four bits of red, green and blue, each in the high half of a byte.
struct BucketTops {
  std::uint8_t r, g, b;
};
BucketTops tops_of(unsigned bucket) noexcept {
  return BucketTops{static_cast<std::uint8_t>((bucket >> 4) & 0xF0), static_cast<std::uint8_t>(bucket & 0xF0),
                    static_cast<std::uint8_t>((bucket << 4) & 0xF0)};
}

#if defined(__SSE2__)
// SSE2 takes five 3-byte pixels at a time from 16 bytes at 15-byte steps; the sixteenth
// byte belongs to the next step. Plain C++ does not vectorise a 3-byte stride without
// SSSE3's byte shuffle, and the build may assume no more than SSE2; without SSE2 the
// per-pixel loops do all the pixels.

// How many 5-pixel steps of `pixels` pixels read only inside them: the last step reads 16
// bytes from 15 * (steps - 1), so 15 * steps + 1 <= 3 * pixels.
std::size_t sse_steps(std::size_t pixels) noexcept { return pixels == 0 ? 0 : (3 * pixels - 1) / 15; }

__m128i load16(const std::uint8_t* p) noexcept {
  __m128i v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
#endif

// R8G8B8 (blue, green, red) and CustomLscapeR8G8B8 (red, green, blue): kRed is red's byte,
// blue's is 2 - kRed. Every such pixel is opaque.
template <unsigned kRed>
struct ThreeBytes {
  static unsigned bucket(const std::uint8_t* pixel) noexcept {
    return bucket_of(pixel[kRed], pixel[1], pixel[2 - kRed]);
  }

  template <class Add>
  static void count(dat::ByteView stored, std::size_t pixels, Add add) noexcept {
    std::size_t done = 0;
#if defined(__SSE2__)
    const std::size_t steps = sse_steps(pixels);
    for (std::size_t s = 0; s < steps; ++s) {
      const __m128i v = load16(stored.data() + 15 * s);
      // Per byte, its top four bits; then per byte j those of bytes j + 1 and j + 2.
      const __m128i top = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
      const __m128i next = _mm_srli_si128(top, 1);
      const __m128i after = _mm_srli_si128(top, 2);
      // A 16-bit lane per byte: blue's bits in 0-3, green's in 4-7 (shifted within each
      // 16-bit lane, but no byte holds more than 0x0F, so nothing crosses a byte), red's in
      // 8-11. Lane 3q is pixel q's bucket.
      const __m128i blue_green = _mm_or_si128(kRed == 2 ? top : after, _mm_slli_epi16(next, 4));
      const __m128i red = kRed == 2 ? after : top;
      const __m128i low = _mm_unpacklo_epi8(blue_green, red);
      const __m128i high = _mm_unpackhi_epi8(blue_green, red);
      add(static_cast<unsigned>(_mm_extract_epi16(low, 0)));
      add(static_cast<unsigned>(_mm_extract_epi16(low, 3)));
      add(static_cast<unsigned>(_mm_extract_epi16(low, 6)));
      add(static_cast<unsigned>(_mm_extract_epi16(high, 1)));
      add(static_cast<unsigned>(_mm_extract_epi16(high, 4)));
    }
    done = 5 * steps;
#endif
    for (std::size_t i = done; i < pixels; ++i) add(bucket(stored.data() + 3 * i));
  }

  static ChannelSums sum(dat::ByteView stored, std::size_t pixels, unsigned bucket_wanted) noexcept {
    std::uint64_t by_byte[3] = {};  // the sums of bytes 0, 1 and 2 of the bucket's pixels
    std::size_t done = 0;
#if defined(__SSE2__)
    const BucketTops tops = tops_of(bucket_wanted);
    // Each pixel's bytes as the bucket has them in their top bits; byte 15 is 1, which no
    // byte's top bits equal, and only bytes 0, 3, 6, 9 and 12 start a pixel.
    alignas(16) std::uint8_t wanted[16] = {};
    alignas(16) std::uint8_t starts[16] = {};
    for (unsigned q = 0; q < 5; ++q) {
      wanted[3 * q + kRed] = tops.r;
      wanted[3 * q + 1] = tops.g;
      wanted[3 * q + 2 - kRed] = tops.b;
      starts[3 * q] = 0xFF;
    }
    wanted[15] = 1;
    const __m128i want = load16(wanted);
    const __m128i start = load16(starts);
    const __m128i high_nibbles = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i zero = _mm_setzero_si128();
    // Per byte position, the sum of the bucket's bytes there, in 16 bits: 256 steps add at
    // most 65,280.
    constexpr std::size_t kFlush = 256;
    __m128i low_sums = zero, high_sums = zero;
    std::uint64_t at[16] = {};
    const auto flush = [&] {
      std::uint16_t lanes[16];
      std::memcpy(lanes, &low_sums, 16);
      std::memcpy(lanes + 8, &high_sums, 16);
      for (unsigned j = 0; j < 16; ++j) at[j] += lanes[j];
      low_sums = high_sums = zero;
    };
    const std::size_t steps = sse_steps(pixels);
    for (std::size_t s = 0; s < steps; ++s) {
      const __m128i v = load16(stored.data() + 15 * s);
      const __m128i same = _mm_cmpeq_epi8(_mm_and_si128(v, high_nibbles), want);
      // 0xFF at the first byte of each pixel whose three bytes all match, then at all three.
      const __m128i hit = _mm_and_si128(_mm_and_si128(same, start),
                                        _mm_and_si128(_mm_srli_si128(same, 1), _mm_srli_si128(same, 2)));
      const __m128i mask = _mm_or_si128(hit, _mm_or_si128(_mm_slli_si128(hit, 1), _mm_slli_si128(hit, 2)));
      const __m128i bytes = _mm_and_si128(v, mask);
      low_sums = _mm_add_epi16(low_sums, _mm_unpacklo_epi8(bytes, zero));
      high_sums = _mm_add_epi16(high_sums, _mm_unpackhi_epi8(bytes, zero));
      if (s % kFlush == kFlush - 1) flush();
    }
    flush();
    for (unsigned j = 0; j < 15; ++j) by_byte[j % 3] += at[j];
    done = 5 * steps;
#endif
    for (std::size_t i = done; i < pixels; ++i) {
      const std::uint8_t* pixel = stored.data() + 3 * i;
      if (bucket(pixel) != bucket_wanted) continue;
      for (unsigned c = 0; c < 3; ++c) by_byte[c] += pixel[c];
    }
    return ChannelSums{by_byte[kRed], by_byte[1], by_byte[2 - kRed]};
  }
};

// A8R8G8B8: blue, green, red, alpha. Plain loops over whole 32-bit pixels, which the
// compiler vectorises.
struct FourBytes {
  // The pixel as a little-endian word. A plain copy where that is the machine's order: the
  // vectoriser makes one load of it, where it turns load_u32le's four bytes into shuffles.
  static std::uint32_t word(const std::uint8_t* pixel) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint32_t value;
      std::memcpy(&value, pixel, sizeof value);
      return value;
    } else {
      return load_u32le(pixel);
    }
  }

  template <class Add>
  static void count(dat::ByteView stored, std::size_t pixels, Add add) noexcept {
    // The slots a batch at a time, in a loop without the increments' stores, which the
    // compiler vectorises.
    constexpr std::size_t kBatch = 256;
    std::array<std::uint32_t, kBatch> slots;
    for (std::size_t first = 0; first < pixels; first += kBatch) {
      const std::size_t n = std::min(kBatch, pixels - first);
      const std::uint8_t* const batch = stored.data() + 4 * first;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t pixel = word(batch + 4 * i);
        const unsigned bucket = ((pixel >> 12) & 0xF00) | ((pixel >> 8) & 0xF0) | ((pixel >> 4) & 0x0F);
        slots[i] = (pixel >> 24) >= kMinAlpha ? bucket : kSkipped;
      }
      // Unrolled: a loop of one increment runs at half speed when it straddles a fetch block.
#pragma GCC unroll 4
      for (std::size_t i = 0; i < n; ++i) add(slots[i]);
    }
  }

  static ChannelSums sum(dat::ByteView stored, std::size_t pixels, unsigned bucket) noexcept {
    const BucketTops tops = tops_of(bucket);
    // The bits that decide a pixel's bucket and whether its alpha counts, and their values in
    // the bucket.
    constexpr std::uint32_t kDeciding = 0x80F0F0F0;
    const std::uint32_t wanted = 0x80000000u | (std::uint32_t{tops.r} << 16) | (std::uint32_t{tops.g} << 8) | tops.b;
    ChannelSums sums;
    // Red's and blue's sums share a word, 16 bits each, which hold 256 pixels of 255.
    constexpr std::size_t kChunk = 256;
    for (std::size_t first = 0; first < pixels; first += kChunk) {
      const std::size_t n = std::min(kChunk, pixels - first);
      const std::uint8_t* const chunk = stored.data() + 4 * first;
      std::uint32_t red_blue = 0, green = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t pixel = word(chunk + 4 * i);
        const std::uint32_t kept = (pixel & kDeciding) == wanted ? pixel : 0;
        red_blue += kept & 0x00FF00FF;
        green += (kept >> 8) & 0xFF;
      }
      sums.r += red_blue >> 16;
      sums.g += green;
      sums.b += red_blue & 0xFFFF;
    }
    return sums;
  }
};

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
      return ImageCells{kind == K::R8G8B8 ? direct_cells<ThreeBytes<2>, kFindings>(*stored, pixels)
                                          : direct_cells<ThreeBytes<0>, kFindings>(*stored, pixels),
                        pixels};
    case 4:
      return ImageCells{direct_cells<FourBytes, kFindings>(*stored, pixels), pixels};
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
