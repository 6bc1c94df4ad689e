#include "surface_colours/block_image_cells.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_type/dxt_block.h"
#include "file_type/dxt_color_entry_pairs.h"
#include "file_type/dxt_counting.h"
#include "file_type/dxt_counting_avx2.h"
#include "surface_colours/instruction_set.h"
#include "utils/vector_lanes.h"

// Two passes over the blocks, sixteen at a time. The first builds each block's colour table in
// the lanes of vectors (SSE2, or AVX2 where the processor has it), counts its texels per table
// entry and adds each entry's count to its cell: four additions per block, whatever the texels.
// The second sums the channels of the winning cell's entries only. Between them the entries
// wait in a buffer, a small fraction of what the decoded texels would take; an image too large
// for it builds its tables again.

namespace huemark {
namespace {

namespace dxt = dat::dxt;
namespace lanes = dat::lanes;

constexpr unsigned kGroup = 16;             // blocks per step
constexpr unsigned kPairLanes = 2 * kGroup;  // a pair of 16-bit lanes per block
constexpr unsigned kSpareSlots = 32;         // after the 4096 cells, where merged entries add 0

// One group's table entries in pairs, as dxt_color_entry_pairs.h gives them: lanes 2j and 2j + 1
// of [0] hold entries 0 and 1 of block j, those of [1] entries 2 and 3. Per entry, its cell, its
// red and green (red in the low byte), and its blue and the number of counted texels that take
// it (blue in the low byte). An entry that no counted texel takes has count 0, and adds nothing.
struct GroupEntries {
  alignas(64) std::uint16_t cell[2][kPairLanes];
  alignas(64) std::uint16_t red_green[2][kPairLanes];
  alignas(64) std::uint16_t blue_count[2][kPairLanes];
};

// What a group adds to the two count tables, [0] to the first and [1] to the second. The two
// entries of a pair that share a cell are added as one, and the other adds 0 to a spare slot:
// a pair never adds to one counter twice in a row, which would wait for its own store.
struct GroupAdditions {
  alignas(64) std::uint16_t slot[2][kPairLanes];
  alignas(64) std::uint16_t count[2][kPairLanes];
};

// The groups kept between the passes, at 24 bytes a block: up to 6 MiB, a 2048 x 2048 image
// and more than any texture a run meets. A larger image builds its tables again for the sums.
constexpr std::size_t kKeptGroups = std::size_t{1} << 14;

// Where each format keeps its colour half, and which texels its alpha lets count. DXT1's
// transparent black is an entry of its colour table, left out with the entry.
template <dat::DxtFormat kFormat>
struct Layout;

template <>
struct Layout<dat::DxtFormat::Dxt1> {
  static constexpr dat::DxtFormat kFormat = dat::DxtFormat::Dxt1;
  static constexpr std::size_t kBlockSize = dxt::kDxt1BlockSize;
  static constexpr dxt::ColorRule kRule = dxt::ColorRule::Dxt1;
  static dxt::TexelMask half_opaque(const std::uint8_t*) noexcept { return dxt::kAllTexels; }
};

template <>
struct Layout<dat::DxtFormat::Dxt3> {
  static constexpr dat::DxtFormat kFormat = dat::DxtFormat::Dxt3;
  static constexpr std::size_t kBlockSize = dxt::kDxt3BlockSize;
  static constexpr dxt::ColorRule kRule = dxt::ColorRule::FourColor;
  static dxt::TexelMask half_opaque(const std::uint8_t* block) noexcept {
    return dxt::dxt3_half_opaque_texels(dxt::AlphaBlockBytes(block, 8));
  }
};

template <>
struct Layout<dat::DxtFormat::Dxt5> {
  static constexpr dat::DxtFormat kFormat = dat::DxtFormat::Dxt5;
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

// The words of the blocks that a vector of pairs covers, from `blocks` on: their colour
// halves' endpoints (as pairs) and index words, and for DXT3 and DXT5 their alpha halves, the
// first half of the blocks in alpha[0] and the second in alpha[1].
template <class L>
struct BlockWords {
  typename L::U16 endpoints;
  typename L::U32 indices;
  typename L::U64 alpha[2];
};

template <class L, std::size_t kBlockSize>
[[gnu::always_inline]] inline BlockWords<L> block_words(const std::uint8_t* blocks) noexcept {
  using W = typename L::U32;
  using Q = typename L::U64;
  constexpr std::size_t kBytes = L::kSize;
  BlockWords<L> out;
  W colour[2];
  if constexpr (kBlockSize == 8) {
    // Endpoints and indices alternate.
    colour[0] = lanes::load<W>(blocks);
    colour[1] = lanes::load<W>(blocks + kBytes);
  } else {
    // Alpha half, then colour half.
    const Q q[4] = {lanes::load<Q>(blocks), lanes::load<Q>(blocks + kBytes), lanes::load<Q>(blocks + 2 * kBytes),
                    lanes::load<Q>(blocks + 3 * kBytes)};
    out.alpha[0] = lanes::evens(q[0], q[1]);
    out.alpha[1] = lanes::evens(q[2], q[3]);
    colour[0] = reinterpret_cast<W>(lanes::odds(q[0], q[1]));
    colour[1] = reinterpret_cast<W>(lanes::odds(q[2], q[3]));
  }
  out.endpoints = reinterpret_cast<typename L::U16>(lanes::evens(colour[0], colour[1]));
  out.indices = lanes::odds(colour[0], colour[1]);
  return out;
}

// A cell per lane: (R & 0xF0) << 4 | (G & 0xF0) | B >> 4.
template <class V>
[[gnu::always_inline]] inline V cells_of(const dxt::ColorEntryPairs<V>& entries) noexcept {
  return ((entries.r & 0xF0) << 4) | (entries.g & 0xF0) | (entries.b >> 4);
}

// How many counted texels of each block take each index, in pairs as the table entries, for
// the eight blocks of `words` from `blocks` on, in AVX2 registers. `inside` is null when every
// texel lies inside the image.
template <class F>
[[gnu::target("avx2")]] inline dxt::avx2::IndexCountPairs index_count_pairs_avx2(
    const BlockWords<lanes::Lanes<32>>& words, const std::uint8_t* blocks, const dxt::TexelMask* inside) noexcept {
  const auto indices = reinterpret_cast<__m256i>(words.indices);
  const auto inside_bits = [&] {
    alignas(32) std::array<std::uint32_t, 8> bits;
    for (unsigned j = 0; j < 8; ++j) bits[j] = dxt::index_bits_of(inside[j]);
    return bits;
  };
  __m256i counted;
  if constexpr (F::kFormat == dat::DxtFormat::Dxt1) {
    if (inside == nullptr) return dxt::avx2::texels_per_index(indices);
    counted = _mm256_load_si256(reinterpret_cast<const __m256i*>(inside_bits().data()));
  } else {
    if constexpr (F::kFormat == dat::DxtFormat::Dxt3) {
      counted = dxt::avx2::dxt3_half_opaque_index_bits(reinterpret_cast<__m256i>(words.alpha[0]),
                                                       reinterpret_cast<__m256i>(words.alpha[1]));
    } else {
      const std::array<std::uint8_t, 65536>& entries_by_ends = dxt::dxt5_half_opaque_entries_by_ends();
      alignas(32) std::array<std::uint32_t, 8> bits;
      for (unsigned j = 0; j < 8; ++j) {
        bits[j] = dxt::avx2::dxt5_half_opaque_index_bits(dxt::AlphaBlockBytes(blocks + j * F::kBlockSize, 8),
                                                         entries_by_ends);
      }
      counted = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits.data()));
    }
    if (inside != nullptr) {
      counted = _mm256_and_si256(counted, _mm256_load_si256(reinterpret_cast<const __m256i*>(inside_bits().data())));
    }
  }
  return dxt::avx2::texels_per_index(indices, counted);
}

// The entries of the sixteen whole blocks from `blocks` on, and what they add to the tables;
// `inside` has each block's texels inside the image, or is null when all are.
template <class L, class F>
[[gnu::always_inline]] inline void group_entries(const std::uint8_t* blocks, const dxt::TexelMask* inside,
                                                 GroupEntries& out, GroupAdditions& additions) noexcept {
  using V = typename L::U16;
  using W = typename L::U32;
  constexpr unsigned kBlocksPerVector = L::kSize / 4;
  constexpr unsigned kLanes = L::kSize / 2;
  constexpr bool kAvx2 = L::kSize == 32;

  // Without AVX2, a block at a time: how many counted texels take each index, index i's count
  // in byte i.
  alignas(64) std::array<dxt::IndexCounts, kGroup> per_index;
  if constexpr (!kAvx2) {
    for (unsigned j = 0; j < kGroup; ++j) {
      const std::uint8_t* block = blocks + j * F::kBlockSize;
      const std::uint32_t indices = dat::load_u32le(block + F::kBlockSize - 4);
      const dxt::TexelMask texels = F::half_opaque(block);
      per_index[j] = dxt::texels_per_index(indices, inside == nullptr ? texels : texels & inside[j]);
    }
  }

  const V even = reinterpret_cast<V>(lanes::splat<W>(0xFFFFu));
  const V spare = lanes::iota<V>() + 4096;
  for (unsigned v = 0; v < kGroup / kBlocksPerVector; ++v) {
    const unsigned lane = v * kLanes;
    const std::uint8_t* const first = blocks + v * kBlocksPerVector * F::kBlockSize;
    const BlockWords<L> words = block_words<L, F::kBlockSize>(first);
    const dxt::ColorTablePairs<V> tables = dxt::decode_color_table_pairs<L>(words.endpoints, F::kRule);
    // Counts in pairs, as the entries: indices 0 and 1 in the first vector, 2 and 3 in the second.
    V counts[2];
    if constexpr (kAvx2) {
      const dxt::avx2::IndexCountPairs pairs =
          index_count_pairs_avx2<F>(words, first, inside == nullptr ? nullptr : inside + v * kBlocksPerVector);
      counts[0] = reinterpret_cast<V>(pairs.first);
      counts[1] = reinterpret_cast<V>(pairs.second);
    } else {
      const W packed = lanes::load<W>(per_index.data() + v * kBlocksPerVector);
      counts[0] = reinterpret_cast<V>((packed & 0xFF) | ((packed << 8) & 0xFF0000));
      counts[1] = reinterpret_cast<V>(((packed >> 16) & 0xFF) | ((packed >> 8) & 0xFF0000));
    }
    counts[1] &= ~tables.transparent;
    const dxt::ColorEntryPairs<V>* halves[2] = {&tables.first, &tables.second};
    for (unsigned h = 0; h < 2; ++h) {
      const dxt::ColorEntryPairs<V>& entries = *halves[h];
      const V cell = cells_of(entries);
      lanes::store(out.cell[h] + lane, cell);
      lanes::store(out.red_green[h] + lane, V(entries.r | (entries.g << 8)));
      lanes::store(out.blue_count[h] + lane, V(entries.b | (counts[h] << 8)));
      // A pair whose two cells agree adds both counts in its even lane.
      const V same = V(cell == lanes::swap_pairs(cell));
      const V merged = same & ~even;
      lanes::store(additions.slot[h] + lane, lanes::select(merged, spare, cell));
      lanes::store(additions.count[h] + lane, V((counts[h] + (lanes::swap_pairs(counts[h]) & same)) & ~merged));
    }
  }
}

// Adds a group's additions to the two count tables.
[[gnu::always_inline]] inline void add_to_tables(const GroupAdditions& additions, std::uint32_t* first,
                                                 std::uint32_t* second) noexcept {
#pragma GCC unroll 8
  for (unsigned i = 0; i < kPairLanes; ++i) {
    first[additions.slot[0][i]] += additions.count[0][i];
    second[additions.slot[1][i]] += additions.count[1][i];
  }
}

// The channel sums of one cell's entries, count times colour, group after group: each product
// is at most 255 * 16 = 4080, and a multiply-add takes two of them into a 32-bit lane, which
// holds 2^32 / 8160 > 2^19 such sums before they are moved on into 64 bits.
template <class L>
class CellSums {
  using V = typename L::U16;
  using W = typename L::U32;

 public:
  [[gnu::always_inline]] explicit CellSums(unsigned cell) noexcept : cell_(lanes::splat<V>(cell)) {}

  [[gnu::always_inline]] void add(const GroupEntries& entries) noexcept {
    constexpr unsigned kLanes = L::kSize / 2;
    for (unsigned h = 0; h < 2; ++h) {
      for (unsigned lane = 0; lane < kPairLanes; lane += kLanes) {
        const V in_cell = V(lanes::load<V>(entries.cell[h] + lane) == cell_);
        const V red_green = lanes::load<V>(entries.red_green[h] + lane);
        const V blue_count = lanes::load<V>(entries.blue_count[h] + lane);
        const V count = (blue_count >> 8) & in_cell;
        lanes::add_products(r_, V(red_green & 0xFF), count);
        lanes::add_products(g_, V(red_green >> 8), count);
        lanes::add_products(b_, V(blue_count & 0xFF), count);
      }
    }
    if (++pending_ == kFlush) flush();
  }

  [[nodiscard, gnu::always_inline]] ChannelSums take() noexcept {
    flush();
    return sums_;
  }

 private:
  // Groups between flushes: each adds at most 2 * 32 / lanes sums of two products to a lane.
  static constexpr unsigned kFlush = 1u << 16;

  [[gnu::always_inline]] static std::uint64_t lane_sum(W v) noexcept {
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < lanes::kLanesOf<W>; ++i) sum += v[i];
    return sum;
  }
  [[gnu::always_inline]] void flush() noexcept {
    sums_.r += lane_sum(r_);
    sums_.g += lane_sum(g_);
    sums_.b += lane_sum(b_);
    r_ = g_ = b_ = W{};
    pending_ = 0;
  }

  V cell_;
  W r_{}, g_{}, b_{};
  unsigned pending_ = 0;
  ChannelSums sums_;
};

// The two count tables, each with its spare slots, and the kept groups, reused from image to
// image: the tables are all zero between images.
struct Scratch {
  alignas(64) std::array<std::uint32_t, 2 * (kCells + kSpareSlots)> counts{};
  std::vector<GroupEntries> groups;
};

Scratch& scratch() {
  static thread_local Scratch instance;
  return instance;
}

// The blocks of an image as groups of sixteen, the last one filled up with empty blocks whose
// texels lie outside.
template <class F>
class Groups {
 public:
  explicit Groups(const dat::BlockImage& image) noexcept
      : data_(image.data), width_(image.width), height_(image.height) {
    const std::uint64_t needed = ((std::uint64_t{image.width} + 3) / 4) * ((std::uint64_t{image.height} + 3) / 4);
    // The walk ends at the image's last block or at the first block the data cuts short.
    blocks_ = std::min<std::uint64_t>(needed, image.data.size() / F::kBlockSize);
  }

  [[nodiscard]] std::size_t count() const noexcept { return static_cast<std::size_t>((blocks_ + kGroup - 1) / kGroup); }

  // Builds each group's entries in order, into visitor.slot(g) for group g, and calls
  // visitor.visit(entries, additions).
  template <class L, class Visitor>
  [[gnu::always_inline]] inline void for_each(Visitor& visitor) const {
    TexelsInside inside(width_, height_);
    std::array<dxt::TexelMask, kGroup> masks;
    GroupAdditions additions;
    const bool ragged = width_ % 4 != 0 || height_ % 4 != 0;
    const std::size_t whole = static_cast<std::size_t>(blocks_ / kGroup);
    for (std::size_t g = 0; g < whole; ++g) {
      GroupEntries& entries = visitor.slot(g);
      const std::uint8_t* const blocks = data_.data() + g * kGroup * F::kBlockSize;
      if (ragged) {
        inside.next(kGroup, masks.data());
        group_entries<L, F>(blocks, masks.data(), entries, additions);
      } else {
        group_entries<L, F>(blocks, nullptr, entries, additions);
      }
      visitor.visit(entries, additions);
    }
    if (const auto rest = static_cast<unsigned>(blocks_ % kGroup); rest != 0) {
      alignas(64) std::array<std::uint8_t, kGroup * F::kBlockSize> padded{};
      std::memcpy(padded.data(), data_.data() + whole * kGroup * F::kBlockSize, rest * F::kBlockSize);
      masks.fill(0);
      inside.next(rest, masks.data());
      GroupEntries& entries = visitor.slot(whole);
      group_entries<L, F>(padded.data(), masks.data(), entries, additions);
      visitor.visit(entries, additions);
    }
  }

 private:
  dat::ByteView data_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint64_t blocks_ = 0;
};

// The first pass: every group's entries, kept in `kept` unless it is null, added to the tables.
struct Counting {
  GroupEntries* kept;
  std::uint32_t* first;
  std::uint32_t* second;
  GroupEntries rolling;

  [[gnu::always_inline]] GroupEntries& slot(std::size_t g) noexcept { return kept != nullptr ? kept[g] : rolling; }
  [[gnu::always_inline]] void visit(const GroupEntries&, const GroupAdditions& additions) noexcept {
    add_to_tables(additions, first, second);
  }
};

template <class L, class F>
[[gnu::always_inline]] inline void count_pass(const Groups<F>& groups, GroupEntries* kept, std::uint32_t* counts) {
  Counting counting{kept, counts, counts + kCells + kSpareSlots, {}};
  groups.template for_each<L>(counting);
}

// The second pass: the channel sums of the fullest cell and, when `runner_up` is given, of the
// runner-up, from the kept groups or, when `kept` is null, from the blocks again.
template <class L>
struct Summing {
  CellSums<L> fullest;
  CellSums<L> runner_up;
  bool with_runner_up;
  GroupEntries rolling;

  [[gnu::always_inline]] GroupEntries& slot(std::size_t) noexcept { return rolling; }
  [[gnu::always_inline]] void visit(const GroupEntries& entries, const GroupAdditions&) noexcept {
    fullest.add(entries);
    if (with_runner_up) runner_up.add(entries);
  }
};

template <class L, class F>
[[gnu::always_inline]] inline void sum_pass(const Groups<F>& groups, const GroupEntries* kept, CellShare& fullest,
                                            CellShare* runner_up) {
  Summing<L> summing{CellSums<L>(fullest.cell), CellSums<L>(runner_up != nullptr ? runner_up->cell : 0),
                     runner_up != nullptr, {}};
  if (kept != nullptr) {
    for (std::size_t g = 0; g < groups.count(); ++g) summing.visit(kept[g], GroupAdditions{});
  } else {
    groups.template for_each<L>(summing);
  }
  fullest.sums = summing.fullest.take();
  if (runner_up != nullptr) runner_up->sums = summing.runner_up.take();
}

// The count tables' totals ranked, the tables emptied for the next image.
template <class L, Findings kFindings>
[[gnu::always_inline]] inline CellTally rank_and_empty(std::uint32_t* counts) noexcept {
  using W = typename L::U32;
  constexpr unsigned kLanes = L::kSize / 4;
  std::uint32_t* const second = counts + kCells + kSpareSlots;
  alignas(64) std::array<std::uint32_t, kCells> totals;
  for (unsigned cell = 0; cell < kCells; cell += kLanes) {
    lanes::store(totals.data() + cell, W(lanes::load<W>(counts + cell) + lanes::load<W>(second + cell)));
    lanes::store(counts + cell, W{});
    lanes::store(second + cell, W{});
  }
  std::fill_n(counts + kCells, kSpareSlots, 0);
  std::fill_n(second + kCells, kSpareSlots, 0);
  return rank_cells<kFindings>(totals.data());
}

// Each pass once per instruction set, everything it calls built into it.
template <class F>
[[gnu::flatten]] void count_pass_sse2(const Groups<F>& groups, GroupEntries* kept, std::uint32_t* counts) {
  count_pass<dat::lanes::Lanes<16>>(groups, kept, counts);
}
template <class F>
[[gnu::target("avx2"), gnu::flatten]] void count_pass_avx2(const Groups<F>& groups, GroupEntries* kept,
                                                           std::uint32_t* counts) {
  count_pass<dat::lanes::Lanes<32>>(groups, kept, counts);
}
template <Findings kFindings>
[[gnu::flatten]] CellTally rank_and_empty_sse2(std::uint32_t* counts) {
  return rank_and_empty<dat::lanes::Lanes<16>, kFindings>(counts);
}
template <Findings kFindings>
[[gnu::target("avx2"), gnu::flatten]] CellTally rank_and_empty_avx2(std::uint32_t* counts) {
  return rank_and_empty<dat::lanes::Lanes<32>, kFindings>(counts);
}
template <class F>
[[gnu::flatten]] void sum_pass_sse2(const Groups<F>& groups, const GroupEntries* kept, CellShare& fullest,
                                    CellShare* runner_up) {
  sum_pass<dat::lanes::Lanes<16>>(groups, kept, fullest, runner_up);
}
template <class F>
[[gnu::target("avx2"), gnu::flatten]] void sum_pass_avx2(const Groups<F>& groups, const GroupEntries* kept,
                                                         CellShare& fullest, CellShare* runner_up) {
  sum_pass<dat::lanes::Lanes<32>>(groups, kept, fullest, runner_up);
}

template <class F, Findings kFindings>
CellTally tally(const dat::BlockImage& image) {
  Scratch& s = scratch();
  const Groups<F> groups(image);
  const bool keep = groups.count() <= kKeptGroups;
  if (keep && s.groups.size() < groups.count()) s.groups.resize(groups.count());
  GroupEntries* const kept = keep ? s.groups.data() : nullptr;
  const bool avx2 = kernel_instruction_set() == InstructionSet::Avx2;

  if (avx2) {
    count_pass_avx2(groups, kept, s.counts.data());
  } else {
    count_pass_sse2(groups, kept, s.counts.data());
  }
  CellTally result = avx2 ? rank_and_empty_avx2<kFindings>(s.counts.data()) : rank_and_empty_sse2<kFindings>(s.counts.data());
  if (result.fullest.count == 0) return result;

  CellShare* const runner_up = result.runner_up.count != 0 ? &result.runner_up : nullptr;
  if (avx2) {
    sum_pass_avx2(groups, kept, result.fullest, runner_up);
  } else {
    sum_pass_sse2(groups, kept, result.fullest, runner_up);
  }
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
