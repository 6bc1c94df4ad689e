#include "surface_colours/direct_colour_cells.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "surface_colours/instruction_set.h"

// Direct colour: count the pixels of each cell, then sum only the winner's pixels. One
// increment per pixel and a second pass that runs many pixels at a time cost less than
// adding four sums per pixel.
//
// A layout of stored pixels provides, for SSE2 and for any processor,
//   count(stored, pixels, add): calls add(slot) for every pixel, where the slot is its
//     cell, or kSkipped when its alpha keeps it out;
//   sum(stored, pixels, cell): the channel sums of the pixels in `cell`;
// and for AVX2
//   slots16(p): the slots of the sixteen pixels from `p` on, in 16-bit lanes;
//   sum_avx2(stored, pixels, cell): as sum.

namespace huemark {
namespace {

constexpr unsigned kMinAlpha = 128;  // a pixel at least half opaque counts
constexpr unsigned kSkipped = kCells;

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
  std::array<std::uint32_t, kCells + 1> counts_{};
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
  std::array<std::uint64_t, kCells + 1> counts_{};
  std::array<std::uint16_t, kCells + 1> filled_{};  // the non-zero slots, in no order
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
    return cell_of(pixel[kRed], pixel[1], pixel[2 - kRed]);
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
      return dat::load_u32le(pixel);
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

// ---- AVX2 ---------------------------------------------------------------------------------

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A byte shuffle's table: for each 16-bit lane of each 128-bit half, the bytes to put in its low
// and high byte; -1 gives 0.
using ShuffleTable = std::array<std::int8_t, 32>;

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_shuffle(const ShuffleTable& table) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// shuffle(a, table_a) | shuffle(b, table_b).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gather(__m256i a, const ShuffleTable& table_a, __m256i b,
                                                                  const ShuffleTable& table_b) noexcept {
  return _mm256_or_si256(_mm256_shuffle_epi8(a, load_shuffle(table_a)), _mm256_shuffle_epi8(b, load_shuffle(table_b)));
}

// Sixteen pixels' channels, two to a 16-bit lane: green in the low byte and red in the high byte
// of `green_red`; blue in the low byte of `blue_alpha`, and for A8R8G8B8 alpha in its high byte.
// Which pixel lands in which lane does not matter to a count.
struct ChannelPairs {
  __m256i green_red;
  __m256i blue_alpha;
};

// The slot of each lane's pixel: its cell, (R & 0xF0) << 4 | (G & 0xF0) | B >> 4.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cells16(const ChannelPairs& pairs) noexcept {
  const __m256i low_top = _mm256_set1_epi16(0x00F0);
  const __m256i high_top = _mm256_set1_epi16(static_cast<short>(0xF000));
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi16(_mm256_and_si256(pairs.green_red, high_top), 4),
                      _mm256_and_si256(pairs.green_red, low_top)),
      _mm256_srli_epi16(_mm256_and_si256(pairs.blue_alpha, low_top), 4));
}

// 3-byte pixels: each 128-bit half takes eight pixels, 24 bytes, from two loads, the first of 16
// bytes (head) and the second of 8 (tail). The table that puts byte kLow of pixel q in the low
// byte of lane q and byte kHigh (3: none) in its high byte, from the head or from the tail.
template <unsigned kLow, unsigned kHigh, bool kFromHead>
inline constexpr ShuffleTable kThreeByteGather = [] {
  ShuffleTable out{};
  out.fill(-1);
  for (unsigned half = 0; half < 2; ++half) {
    for (unsigned q = 0; q < 8; ++q) {
      const unsigned bytes[2] = {kLow, kHigh};
      for (unsigned side = 0; side < 2; ++side) {
        const unsigned at = 3 * q + bytes[side];
        if (bytes[side] < 3 && (at < 16) == kFromHead) {
          out[16 * half + 2 * q + side] = static_cast<std::int8_t>(kFromHead ? at : at - 16);
        }
      }
    }
  }
  return out;
}();

// The pairs of sixteen 3-byte pixels from `p` on (48 bytes) whose red is byte kRed.
template <unsigned kRed>
[[gnu::target("avx2"), gnu::always_inline]] inline ChannelPairs three_byte_pairs(const std::uint8_t* p) noexcept {
  constexpr unsigned kBlue = 2 - kRed;
  const __m256i head = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i tail = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 40)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
  return ChannelPairs{gather(head, kThreeByteGather<1, kRed, true>, tail, kThreeByteGather<1, kRed, false>),
                      gather(head, kThreeByteGather<kBlue, 3, true>, tail, kThreeByteGather<kBlue, 3, false>)};
}

// 4-byte pixels: each 128-bit half of a 32-byte load holds four. The table that puts byte kLow
// of each pixel of one load (the first, or the second for kSecond) in the low byte of a lane and
// byte kHigh in its high byte: the first load's pixels in lanes 0 to 3 of each half, the
// second's in lanes 4 to 7.
template <unsigned kLow, unsigned kHigh, bool kSecond>
inline constexpr ShuffleTable kFourByteGather = [] {
  ShuffleTable out{};
  out.fill(-1);
  for (unsigned half = 0; half < 2; ++half) {
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned lane = kSecond ? q + 4 : q;
      out[16 * half + 2 * lane] = static_cast<std::int8_t>(4 * q + kLow);
      out[16 * half + 2 * lane + 1] = static_cast<std::int8_t>(4 * q + kHigh);
    }
  }
  return out;
}();

// The pairs of sixteen 4-byte pixels (blue, green, red, alpha) from `p` on (64 bytes).
[[gnu::target("avx2"), gnu::always_inline]] inline ChannelPairs four_byte_pairs(const std::uint8_t* p) noexcept {
  const __m256i first = load32(p);
  const __m256i second = load32(p + 32);
  return ChannelPairs{gather(first, kFourByteGather<1, 2, false>, second, kFourByteGather<1, 2, true>),
                      gather(first, kFourByteGather<0, 3, false>, second, kFourByteGather<0, 3, true>)};
}

// Sums of the pixels of one cell, eight 32-bit pixels at a time: `wanted` is the cell's pixel
// under `deciding`, the bits that decide a pixel's cell (and, for A8R8G8B8, that its alpha
// counts). Bytes 0 and 2 of the kept pixels add up in the two 16-bit halves of a lane, which
// hold kSteps additions of 255; byte 1 adds up in bits 8 and up. The caller moves the lanes on
// into 64 bits (flush) at least every kSteps additions.
class PackedSums {
 public:
  [[gnu::target("avx2"), gnu::always_inline]] PackedSums(std::uint32_t deciding, std::uint32_t wanted) noexcept
      : deciding_(_mm256_set1_epi32(static_cast<int>(deciding))), wanted_(_mm256_set1_epi32(static_cast<int>(wanted))) {}

  static constexpr std::size_t kSteps = 256;

  // Adds the eight pixels of `pixels` that lie in the cell.
  [[gnu::target("avx2"), gnu::always_inline]] void add(__m256i pixels) noexcept {
    const __m256i kept = _mm256_and_si256(pixels, _mm256_cmpeq_epi32(_mm256_and_si256(pixels, deciding_), wanted_));
    outer_ = _mm256_add_epi32(outer_, _mm256_and_si256(kept, _mm256_set1_epi32(0x00FF00FF)));
    middle_ = _mm256_add_epi32(middle_, _mm256_and_si256(kept, _mm256_set1_epi32(0x0000FF00)));
  }

  [[gnu::target("avx2"), gnu::always_inline]] void flush() noexcept {
    alignas(32) std::array<std::uint32_t, 8> outer, middle;
    _mm256_store_si256(reinterpret_cast<__m256i*>(outer.data()), outer_);
    _mm256_store_si256(reinterpret_cast<__m256i*>(middle.data()), middle_);
    for (unsigned i = 0; i < 8; ++i) {
      sums_[0] += outer[i] & 0xFFFF;
      sums_[1] += middle[i] >> 8;
      sums_[2] += outer[i] >> 16;
    }
    outer_ = middle_ = _mm256_setzero_si256();
  }

  // The sums of bytes 0, 1 and 2 of the pixels added.
  [[gnu::target("avx2"), gnu::always_inline]] std::array<std::uint64_t, 3> take() noexcept {
    flush();
    return sums_;
  }

 private:
  __m256i deciding_, wanted_;
  __m256i outer_ = _mm256_setzero_si256(), middle_ = _mm256_setzero_si256();
  std::array<std::uint64_t, 3> sums_{};
};

// The byte shuffle that widens four 3-byte pixels in each 128-bit half to 32 bits, byte 3 zero.
inline constexpr std::array<std::int8_t, 32> kWidenThreeBytes = [] {
  std::array<std::int8_t, 32> out{};
  for (unsigned half = 0; half < 2; ++half) {
    for (unsigned q = 0; q < 4; ++q) {
      for (unsigned k = 0; k < 4; ++k) out[16 * half + 4 * q + k] = static_cast<std::int8_t>(k < 3 ? 3 * q + k : -1);
    }
  }
  return out;
}();

// R8G8B8 and CustomLscapeR8G8B8 with AVX2: kRed is red's byte.
template <unsigned kRed>
struct ThreeBytesAvx2 {
  static constexpr std::size_t kBytes = 3;

  static unsigned slot(const std::uint8_t* pixel) noexcept { return ThreeBytes<kRed>::bucket(pixel); }

  [[gnu::target("avx2"), gnu::always_inline]] static __m256i slots16(const std::uint8_t* p) noexcept {
    return cells16(three_byte_pairs<kRed>(p));
  }

  // Eight pixels a step, widened to 32 bits: pixels 0 to 3 from the first 12 bytes, 4 to 7
  // from the next 12.
  [[gnu::target("avx2")]] static ChannelSums sum_avx2(dat::ByteView stored, std::size_t pixels, unsigned cell) noexcept {
    const BucketTops tops = tops_of(cell);
    std::uint8_t top[3];
    top[kRed] = tops.r;
    top[1] = tops.g;
    top[2 - kRed] = tops.b;
    PackedSums sums(0xF0F0F0, top[0] | (std::uint32_t{top[1]} << 8) | (std::uint32_t{top[2]} << 16));
    const __m256i widen = load_shuffle(kWidenThreeBytes);
    // A step reads 28 bytes, 4 more than its pixels: it needs two more pixels after them.
    const std::size_t steps = pixels < 10 ? 0 : (pixels - 10) / 8 + 1;
    for (std::size_t step = 0; step < steps;) {
      for (const std::size_t stop = std::min(steps, step + PackedSums::kSteps); step < stop; ++step) {
        const std::uint8_t* const p = stored.data() + 24 * step;
        sums.add(_mm256_shuffle_epi8(_mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                     widen));
      }
      sums.flush();
    }
    std::size_t i = 8 * steps;
    std::array<std::uint64_t, 3> by_byte = sums.take();
    for (; i < pixels; ++i) {
      const std::uint8_t* pixel = stored.data() + 3 * i;
      if (ThreeBytes<kRed>::bucket(pixel) != cell) continue;
      for (unsigned k = 0; k < 3; ++k) by_byte[k] += pixel[k];
    }
    return ChannelSums{by_byte[kRed], by_byte[1], by_byte[2 - kRed]};
  }
};

// A8R8G8B8 with AVX2.
struct FourBytesAvx2 {
  static constexpr std::size_t kBytes = 4;

  static unsigned slot(const std::uint8_t* p) noexcept {
    const std::uint32_t pixel = FourBytes::word(p);
    return (pixel >> 24) >= kMinAlpha ? cell_of((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF) : kSkipped;
  }

  [[gnu::target("avx2"), gnu::always_inline]] static __m256i slots16(const std::uint8_t* p) noexcept {
    const ChannelPairs pairs = four_byte_pairs(p);
    // Alpha's top bit says alpha >= 128; it is the sign of the lane that holds alpha high.
    static_assert(kMinAlpha == 128);
    return _mm256_blendv_epi8(_mm256_set1_epi16(kSkipped), cells16(pairs), _mm256_srai_epi16(pairs.blue_alpha, 15));
  }

  // Eight pixels a step; those in the cell and at least half opaque count.
  [[gnu::target("avx2")]] static ChannelSums sum_avx2(dat::ByteView stored, std::size_t pixels, unsigned cell) noexcept {
    const BucketTops tops = tops_of(cell);
    constexpr std::uint32_t kDeciding = 0x80F0F0F0;
    const std::uint32_t in_cell = 0x80000000u | (std::uint32_t{tops.r} << 16) | (std::uint32_t{tops.g} << 8) | tops.b;
    PackedSums sums(kDeciding, in_cell);
    const std::size_t steps = pixels / 8;
    for (std::size_t step = 0; step < steps;) {
      for (const std::size_t stop = std::min(steps, step + PackedSums::kSteps); step < stop; ++step) {
        sums.add(load32(stored.data() + 32 * step));
      }
      sums.flush();
    }
    std::size_t i = 8 * steps;
    const std::array<std::uint64_t, 3> by_byte = sums.take();
    ChannelSums out{by_byte[2], by_byte[1], by_byte[0]};
    for (; i < pixels; ++i) {
      const std::uint32_t pixel = FourBytes::word(stored.data() + 4 * i);
      if ((pixel & kDeciding) != in_cell) continue;
      out.r += (pixel >> 16) & 0xFF;
      out.g += (pixel >> 8) & 0xFF;
      out.b += pixel & 0xFF;
    }
    return out;
  }
};

// Counts in four tables of 16-bit counters, pixel i in table i % 4, so that a run of one
// colour adds to four counters in turn instead of waiting on one counter's last store; sixteen
// pixels of one slot add 4 to each table at once. A table then holds at most a quarter of the
// pixels counted into it, and 16 bits hold a quarter of kChunk.
struct QuadCounts {
  static constexpr std::size_t kStride = kCells + 16;  // the cells, kSkipped, and room to stay aligned
  static constexpr std::size_t kChunk = (4 * std::size_t{65535}) & ~std::size_t{15};

  alignas(32) std::array<std::uint16_t, 4 * kStride> tables{};
};

QuadCounts& quad_counts() {
  static thread_local QuadCounts instance;
  return instance;
}

// Counts `pixels` (at most QuadCounts::kChunk) pixels from `p` into the four tables.
template <class L>
[[gnu::target("avx2"), gnu::always_inline]] inline void count_quad(const std::uint8_t* p, std::size_t pixels,
                                                                   std::uint16_t* tables) noexcept {
  constexpr std::size_t kStride = QuadCounts::kStride;
  alignas(32) std::array<std::uint16_t, 16> slots;
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m256i s = L::slots16(p + L::kBytes * i);
    const __m256i first = _mm256_broadcastw_epi16(_mm256_castsi256_si128(s));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(s, first)) == -1) {
      const auto slot = static_cast<unsigned>(_mm256_cvtsi256_si32(s) & 0xFFFF);
      for (unsigned t = 0; t < 4; ++t) tables[t * kStride + slot] += 4;
      continue;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots.data()), s);
#pragma GCC unroll 16
    for (unsigned j = 0; j < 16; ++j) ++tables[(j % 4) * kStride + slots[j]];
  }
  for (; i < pixels; ++i) ++tables[(i % 4) * kStride + L::slot(p + L::kBytes * i)];
}

// Adds the four tables into `totals` (or stores them there, for the first chunk) and empties
// them.
[[gnu::target("avx2"), gnu::always_inline]] inline void fold_quad(std::uint16_t* tables, std::uint32_t* totals,
                                                                  bool first) noexcept {
  constexpr std::size_t kStride = QuadCounts::kStride;
  for (std::size_t slot = 0; slot < kStride; slot += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (unsigned t = 0; t < 4; ++t) {
      __m128i* const at = reinterpret_cast<__m128i*>(tables + t * kStride + slot);
      sum = _mm256_add_epi32(sum, _mm256_cvtepu16_epi32(_mm_load_si128(at)));
      _mm_store_si128(at, _mm_setzero_si128());
    }
    __m256i* const total = reinterpret_cast<__m256i*>(totals + slot);
    _mm256_store_si256(total, first ? sum : _mm256_add_epi32(sum, _mm256_load_si256(total)));
  }
}

// The dense count with AVX2, for images of QuadCounts' size and up: the cells ranked, no sums.
template <class L, Findings kFindings>
[[gnu::target("avx2")]] CellTally dense_cells_avx2(const std::uint8_t* stored, std::size_t pixels) {
  std::uint16_t* const tables = quad_counts().tables.data();
  alignas(32) std::array<std::uint32_t, QuadCounts::kStride> totals;
  for (std::size_t first = 0; first < pixels; first += QuadCounts::kChunk) {
    count_quad<L>(stored + L::kBytes * first, std::min(QuadCounts::kChunk, pixels - first), tables);
    fold_quad(tables, totals.data(), first == 0);
  }
  return rank_cells<kFindings>(totals.data());
}

template <class Layout, class Avx2Layout, Findings kFindings>
CellTally direct_cells(dat::ByteView stored, std::size_t pixels) {
  const bool avx2 = kernel_instruction_set() == InstructionSet::Avx2;
  CellTally tally;
  if (avx2 && pixels >= DenseCounts::kDenseMin) {
    tally = dense_cells_avx2<Avx2Layout, kFindings>(stored.data(), pixels);
  } else {
    const auto count = [&](auto& counts) {
      counts.count([&](auto add) { Layout::count(stored, pixels, add); });
      return counts.template take<kFindings>();
    };
    SlotCounts& counts = slot_counts();
    const bool dense = pixels >= DenseCounts::kDenseMin && pixels <= DenseCounts::kDenseMax;
    tally = dense ? count(counts.dense) : count(counts.sparse);
  }
  const auto sum = [&](unsigned cell) {
    return avx2 ? Avx2Layout::sum_avx2(stored, pixels, cell) : Layout::sum(stored, pixels, cell);
  };
  if (tally.fullest.count != 0) tally.fullest.sums = sum(tally.fullest.cell);
  // The evidence's runner-up takes a pass of its own: the run never asks for it.
  if (tally.runner_up.count != 0) tally.runner_up.sums = sum(tally.runner_up.cell);
  return tally;
}

}  // namespace

template <Findings kFindings>
CellTally direct_colour_cells(StoredPixel layout, dat::ByteView stored, std::size_t pixels) {
  switch (layout) {
    case StoredPixel::BlueGreenRed:
      return direct_cells<ThreeBytes<2>, ThreeBytesAvx2<2>, kFindings>(stored, pixels);
    case StoredPixel::RedGreenBlue:
      return direct_cells<ThreeBytes<0>, ThreeBytesAvx2<0>, kFindings>(stored, pixels);
    case StoredPixel::BlueGreenRedAlpha:
      return direct_cells<FourBytes, FourBytesAvx2, kFindings>(stored, pixels);
  }
  std::abort();  // not a StoredPixel
}

template CellTally direct_colour_cells<Findings::Colour>(StoredPixel, dat::ByteView, std::size_t);
template CellTally direct_colour_cells<Findings::Evidence>(StoredPixel, dat::ByteView, std::size_t);

}  // namespace huemark
