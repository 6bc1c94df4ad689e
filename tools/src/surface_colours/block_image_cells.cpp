#include "surface_colours/block_image_cells.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_type/dxt_block.h"
#include "file_type/dxt_color_tables_x8.h"
#include "file_type/dxt_counting.h"

// Two passes over the blocks. The first builds each block's colour table (eight blocks at a
// time in SSE2 lanes), counts its texels per table entry and adds each entry's count to its
// cell: four additions per block, whatever the texels. The second sums the channels of the
// winning cell's entries only. Between them the entries wait in a buffer, a small fraction of
// what the decoded texels would take; an image too large for it builds its tables again.

namespace huemark {
namespace {

namespace dxt = dat::dxt;

constexpr unsigned kGroup = 8;    // blocks per SSE2 step, block j in 16-bit lane j
constexpr unsigned kEntries = 4;  // colour table entries per block

// One group's table entries, entry by entry: for entry e of block j, its cell, its red and
// green (red in the low byte), and its blue and the number of counted texels that take it
// (blue in the low byte). An entry that no counted texel takes has count 0, and adds nothing.
struct GroupEntries {
  alignas(16) std::uint16_t cell[kEntries][kGroup];
  alignas(16) std::uint16_t red_green[kEntries][kGroup];
  alignas(16) std::uint16_t blue_count[kEntries][kGroup];
};

// The groups kept between the passes, at 24 bytes a block: up to 6 MiB, a 1024 x 1024 image
// and more than any texture a run meets. A larger image builds its tables again for the sums.
constexpr std::size_t kKeptGroups = std::size_t{1} << 15;

// Where each format keeps its colour half, and which texels its alpha lets count. DXT1's
// transparent black is an entry of its colour table, left out with the entry.
template <dat::DxtFormat kFormat>
struct Layout;

template <>
struct Layout<dat::DxtFormat::Dxt1> {
  static constexpr std::size_t kBlockSize = dxt::kDxt1BlockSize;
  static constexpr dxt::ColorRule kRule = dxt::ColorRule::Dxt1;
  static dxt::TexelMask half_opaque(const std::uint8_t*) noexcept { return dxt::kAllTexels; }
};

template <>
struct Layout<dat::DxtFormat::Dxt3> {
  static constexpr std::size_t kBlockSize = dxt::kDxt3BlockSize;
  static constexpr dxt::ColorRule kRule = dxt::ColorRule::FourColor;
  static dxt::TexelMask half_opaque(const std::uint8_t* block) noexcept {
    return dxt::dxt3_half_opaque_texels(dxt::AlphaBlockBytes(block, 8));
  }
};

template <>
struct Layout<dat::DxtFormat::Dxt5> {
  static constexpr std::size_t kBlockSize = dxt::kDxt5BlockSize;
  static constexpr dxt::ColorRule kRule = dxt::ColorRule::FourColor;
  static dxt::TexelMask half_opaque(const std::uint8_t* block) noexcept {
    return dxt::dxt5_half_opaque_texels(dxt::AlphaBlockBytes(block, 8));
  }
};

// Which texels of each block lie inside the image, block after block in storage order: all of
// them but in the last column and the last row of blocks of an image whose sides are not
// multiples of 4.
class TexelsInside {
 public:
  TexelsInside(std::uint32_t width, std::uint32_t height) noexcept
      : blocks_per_row_((std::uint64_t{width} + 3) / 4),
        last_row_((std::uint64_t{height} + 3) / 4 - 1),
        last_column_mask_(dxt::texels_inside(0, 0, width % 4 == 0 ? 4 : width % 4, 4)),
        last_row_mask_(dxt::texels_inside(0, 0, 4, height % 4 == 0 ? 4 : height % 4)),
        ragged_(width % 4 != 0 || height % 4 != 0) {}

  // The masks of the next `n` blocks.
  void next(unsigned n, dxt::TexelMask* masks) noexcept {
    if (!ragged_) {
      std::fill_n(masks, n, dxt::kAllTexels);
      return;
    }
    for (unsigned i = 0; i < n; ++i) {
      dxt::TexelMask mask = dxt::kAllTexels;
      if (column_ == blocks_per_row_ - 1) mask &= last_column_mask_;
      if (row_ == last_row_) mask &= last_row_mask_;
      masks[i] = mask;
      if (++column_ == blocks_per_row_) {
        column_ = 0;
        ++row_;
      }
    }
  }

 private:
  std::uint64_t blocks_per_row_;
  std::uint64_t last_row_;
  dxt::TexelMask last_column_mask_;
  dxt::TexelMask last_row_mask_;
  bool ragged_;
  std::uint64_t column_ = 0;
  std::uint64_t row_ = 0;
};

// The entries of eight whole blocks from `blocks` on; `inside` has each block's texels inside
// the image.
template <class L>
[[gnu::always_inline]] inline void group_entries(const std::uint8_t* blocks, const dxt::TexelMask* inside, GroupEntries& out) noexcept {
  alignas(16) std::array<dxt::IndexCounts, kGroup> per_index;
  for (unsigned j = 0; j < kGroup; ++j) {
    const std::uint8_t* block = blocks + j * L::kBlockSize;
    const std::uint32_t indices = dat::load_u32le(block + L::kBlockSize - 4);
    per_index[j] = dxt::texels_per_index(indices, static_cast<dxt::TexelMask>(inside[j] & L::half_opaque(block)));
  }
  const dxt::ColorTablesX8 tables =
      dxt::decode_color_tables_x8(dxt::load_endpoints_x8(blocks + L::kBlockSize - 8, L::kBlockSize), L::kRule);

  __m128i first_four, last_four;
  std::memcpy(&first_four, per_index.data(), sizeof first_four);
  std::memcpy(&last_four, per_index.data() + 4, sizeof last_four);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i top_bits = _mm_set1_epi16(0xF0);
#pragma GCC unroll 4
  for (unsigned e = 0; e < kEntries; ++e) {
    // Entry e's count is byte e of each block's IndexCounts; DXT1's transparent black counts
    // for nothing.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * e));
    __m128i count = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(first_four, shift), low_byte),
                                    _mm_and_si128(_mm_srl_epi32(last_four, shift), low_byte));
    if (e == 3) count = _mm_andnot_si128(tables.transparent_3, count);
    // The cell: (R & 0xF0) << 4 | (G & 0xF0) | B >> 4.
    const __m128i r = tables.r[e], g = tables.g[e], b = tables.b[e];
    const __m128i cell = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, top_bits), 4),
                                                   _mm_and_si128(g, top_bits)),
                                      _mm_srli_epi16(b, 4));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.cell[e]), cell);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.red_green[e]), _mm_or_si128(r, _mm_slli_epi16(g, 8)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.blue_count[e]), _mm_or_si128(b, _mm_slli_epi16(count, 8)));
  }
}

// Adds a group's entries to the count tables, entry e's to table e: the four entries of a
// block never add to the same counter, so they need not wait for one another's stores, and
// the same entry of the next block follows one group step later.
[[gnu::always_inline]] inline void count_entries(const GroupEntries& entries, std::uint32_t* tables) noexcept {
  for (unsigned e = 0; e < kEntries; ++e) {
    std::uint32_t* const table = tables + e * kCells;
    for (unsigned j = 0; j < kGroup; ++j) table[entries.cell[e][j]] += entries.blue_count[e][j] >> 8;
  }
}

// The channel sums of one cell's entries, count times colour, group after group. Products
// are at most 255 * 16 = 4080, so 16-bit lanes take 16 of them (65,280) before they are
// moved on into 64 bits.
class CellSums {
 public:
  explicit CellSums(unsigned cell) noexcept : cell_(_mm_set1_epi16(static_cast<short>(cell))) {}

  void add(const GroupEntries& entries) noexcept {
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    for (unsigned e = 0; e < kEntries; ++e) {
      const __m128i in_cell = _mm_cmpeq_epi16(load(entries.cell[e]), cell_);
      const __m128i red_green = load(entries.red_green[e]);
      const __m128i blue_count = load(entries.blue_count[e]);
      const __m128i count = _mm_and_si128(_mm_srli_epi16(blue_count, 8), in_cell);
      r_ = _mm_add_epi16(r_, _mm_mullo_epi16(_mm_and_si128(red_green, low_byte), count));
      g_ = _mm_add_epi16(g_, _mm_mullo_epi16(_mm_srli_epi16(red_green, 8), count));
      b_ = _mm_add_epi16(b_, _mm_mullo_epi16(_mm_and_si128(blue_count, low_byte), count));
      if (++pending_ == 16) flush();
    }
  }

  [[nodiscard]] ChannelSums take() noexcept {
    flush();
    return sums_;
  }

 private:
  static __m128i load(const std::uint16_t* lanes) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  }
  static std::uint64_t lane_sum(__m128i v) noexcept {
    std::array<std::uint16_t, 8> lanes;
    std::memcpy(lanes.data(), &v, sizeof v);
    std::uint64_t sum = 0;
    for (const std::uint16_t lane : lanes) sum += lane;
    return sum;
  }
  void flush() noexcept {
    sums_.r += lane_sum(r_);
    sums_.g += lane_sum(g_);
    sums_.b += lane_sum(b_);
    r_ = g_ = b_ = _mm_setzero_si128();
    pending_ = 0;
  }

  __m128i cell_;
  __m128i r_ = _mm_setzero_si128(), g_ = _mm_setzero_si128(), b_ = _mm_setzero_si128();
  unsigned pending_ = 0;
  ChannelSums sums_;
};

// The count tables (one per table entry) and the kept groups, reused from image to image:
// the tables are all zero between images.
struct Scratch {
  std::array<std::uint32_t, kEntries * kCells> counts{};
  std::vector<GroupEntries> groups;
};

Scratch& scratch() {
  static thread_local Scratch instance;
  return instance;
}

// The blocks of an image as groups of eight, the last one filled up with empty blocks whose
// texels lie outside.
template <class L>
class Groups {
 public:
  explicit Groups(const dat::BlockImage& image) noexcept
      : data_(image.data), width_(image.width), height_(image.height) {
    const std::uint64_t needed = ((std::uint64_t{image.width} + 3) / 4) * ((std::uint64_t{image.height} + 3) / 4);
    // The walk ends at the image's last block or at the first block the data cuts short.
    blocks_ = std::min<std::uint64_t>(needed, image.data.size() / L::kBlockSize);
  }

  [[nodiscard]] std::size_t count() const noexcept { return static_cast<std::size_t>((blocks_ + kGroup - 1) / kGroup); }

  // Builds each group's entries in order, into slot(g) for group g, and calls visit(entries).
  template <class Slot, class Visit>
  void for_each(Slot&& slot, Visit&& visit) const {
    TexelsInside inside(width_, height_);
    std::array<dxt::TexelMask, kGroup> masks;
    const std::size_t whole = static_cast<std::size_t>(blocks_ / kGroup);
    for (std::size_t g = 0; g < whole; ++g) {
      inside.next(kGroup, masks.data());
      GroupEntries& entries = slot(g);
      group_entries<L>(data_.data() + g * kGroup * L::kBlockSize, masks.data(), entries);
      visit(entries);
    }
    if (const auto rest = static_cast<unsigned>(blocks_ % kGroup); rest != 0) {
      alignas(16) std::array<std::uint8_t, kGroup * L::kBlockSize> padded{};
      std::memcpy(padded.data(), data_.data() + whole * kGroup * L::kBlockSize, rest * L::kBlockSize);
      masks.fill(0);
      inside.next(rest, masks.data());
      GroupEntries& entries = slot(whole);
      group_entries<L>(padded.data(), masks.data(), entries);
      visit(entries);
    }
  }

 private:
  dat::ByteView data_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint64_t blocks_ = 0;
};

template <class L, Findings kFindings>
CellTally tally(const dat::BlockImage& image) {
  Scratch& s = scratch();
  const Groups<L> groups(image);
  const bool keep = groups.count() <= kKeptGroups;
  if (keep && s.groups.size() < groups.count()) s.groups.resize(groups.count());

  GroupEntries rolling;
  const auto slot = [&](std::size_t g) -> GroupEntries& { return keep ? s.groups[g] : rolling; };
  groups.for_each(slot, [&](const GroupEntries& entries) { count_entries(entries, s.counts.data()); });

  alignas(16) std::array<std::uint32_t, kCells> totals;
  for (unsigned cell = 0; cell < kCells; ++cell) {
    totals[cell] = s.counts[cell] + s.counts[kCells + cell] + s.counts[2 * kCells + cell] + s.counts[3 * kCells + cell];
  }
  s.counts.fill(0);
  CellTally result = rank_cells<kFindings>(totals.data());
  if (result.fullest.count == 0) return result;

  CellSums fullest(result.fullest.cell);
  CellSums runner_up(result.runner_up.cell);
  const auto sum = [&](const GroupEntries& entries) {
    fullest.add(entries);
    if constexpr (kFindings == Findings::Evidence) runner_up.add(entries);
  };
  if (keep) {
    for (std::size_t g = 0; g < groups.count(); ++g) sum(s.groups[g]);
  } else {
    groups.for_each(slot, sum);
  }
  result.fullest.sums = fullest.take();
  if (result.runner_up.count != 0) result.runner_up.sums = runner_up.take();
  return result;
}

}  // namespace

template <Findings kFindings>
CellTally block_image_cells(const dat::BlockImage& image) {
  switch (image.format) {
    case dat::DxtFormat::Dxt1:
      return tally<Layout<dat::DxtFormat::Dxt1>, kFindings>(image);
    case dat::DxtFormat::Dxt3:
      return tally<Layout<dat::DxtFormat::Dxt3>, kFindings>(image);
    case dat::DxtFormat::Dxt5:
      return tally<Layout<dat::DxtFormat::Dxt5>, kFindings>(image);
  }
  std::abort();  // not a DxtFormat
}

template CellTally block_image_cells<Findings::Colour>(const dat::BlockImage&);
template CellTally block_image_cells<Findings::Evidence>(const dat::BlockImage&);

}  // namespace huemark
