#pragma once

// The counting rules of dxt_counting.h for eight blocks at once in AVX2 registers, 32-bit lane j
// for block j: which texels count and how many of them take each colour index. For code built
// for AVX2 (target("avx2")) that runs only where the processor has it; the functions here are
// inlined into it. dxt_counting_avx2_test.cpp holds each to its one-block form.
//
// A set of texels is given as index bits, the bits of the colour index word that belong to
// them: bits 2p and 2p + 1 for texel p (index_bits_of).

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "file_type/dxt_block.h"
#include "file_type/dxt_counting.h"

namespace dat::dxt::avx2 {

// How many texels of a set take each colour index, in pairs as dxt_color_entry_pairs.h has the
// table entries: `first` holds index 0's count in the low half of lane j and index 1's in the
// high half, `second` those of indices 2 and 3.
struct IndexCountPairs {
  __m256i first;
  __m256i second;
};

namespace detail {

// For a nibble of an index word, two texels of two bits each: how many take index `low`, plus
// 32 times how many take index `low` + 1. Summed over a block's eight nibbles, each count stays
// below 32.
inline constexpr std::array<std::uint8_t, 16> nibble_counts(unsigned low) {
  std::array<std::uint8_t, 16> table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    for (const unsigned index : {nibble & 3u, nibble >> 2}) {
      table[nibble] = static_cast<std::uint8_t>(table[nibble] + (index == low ? 1 : 0) + (index == low + 1 ? 32 : 0));
    }
  }
  return table;
}

// For a nibble of index bits: how many of its two texels are left out (both bits clear).
inline constexpr std::array<std::uint8_t, 16> kNibbleLeftOut = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    table[nibble] = static_cast<std::uint8_t>(((nibble & 3u) == 0) + ((nibble >> 2) == 0));
  }
  return table;
}();

[[gnu::target("avx2")]] inline __m256i table_lanes(const std::array<std::uint8_t, 16>& table) noexcept {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Looks each nibble of `v` up in `table` and adds the two results of each byte.
[[gnu::target("avx2")]] inline __m256i nibble_lookup(__m256i table, __m256i v) noexcept {
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low_nibbles)),
                         _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles)));
}

// From the sum of `low` + 32 * `high` in each byte (each byte below 256) to each lane's `low`
// in its low half and `high` in its high half.
[[gnu::target("avx2")]] inline __m256i count_pair(__m256i bytes) noexcept {
  const __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
  return _mm256_or_si256(_mm256_and_si256(sum, _mm256_set1_epi32(31)),
                         _mm256_slli_epi32(_mm256_srli_epi32(sum, 5), 16));
}

}  // namespace detail

// texels_per_index of each lane's index word, for every texel.
[[gnu::target("avx2")]] inline IndexCountPairs texels_per_index(__m256i indices) noexcept {
  using namespace detail;
  static constexpr std::array<std::uint8_t, 16> kFirst = nibble_counts(0), kSecond = nibble_counts(2);
  return {count_pair(nibble_lookup(table_lanes(kFirst), indices)),
          count_pair(nibble_lookup(table_lanes(kSecond), indices))};
}

// texels_per_index of each lane's index word, for the texels of `texels` (index bits). The
// texels left out are given index 0 and then taken off index 0's count.
[[gnu::target("avx2")]] inline IndexCountPairs texels_per_index(__m256i indices, __m256i texels) noexcept {
  using namespace detail;
  static constexpr std::array<std::uint8_t, 16> kFirst = nibble_counts(0), kSecond = nibble_counts(2);
  const __m256i kept = _mm256_and_si256(indices, texels);
  const __m256i first = _mm256_sub_epi8(nibble_lookup(table_lanes(kFirst), kept),
                                        nibble_lookup(table_lanes(kNibbleLeftOut), texels));
  return {count_pair(first), count_pair(nibble_lookup(table_lanes(kSecond), kept))};
}

// ---- DXT3 -------------------------------------------------------------------------------

namespace detail {

// The index bits of four DXT3 alpha halves, one in each 64-bit lane, in the low half of each
// 16-bit lane: per alpha byte (texels 2k and 2k + 1), the top bits of its nibbles as a number
// from 0 to 3, looked up as the four index bits of the two texels; alpha bytes 2k and 2k + 1
// make index byte k.
[[gnu::target("avx2")]] inline __m256i dxt3_index_bits_of_four(__m256i alpha) noexcept {
  static_assert(kNibbleTopBitDecides);
  static constexpr std::array<std::uint8_t, 16> kTopBitsToIndexBits = {0x0, 0x3, 0xC, 0xF};
  const __m256i tops = _mm256_and_si256(_mm256_srli_epi16(alpha, 3), _mm256_set1_epi8(0x11));
  // Bit 4 of each byte moves to bit 1; the bits the shift brings in from the next byte land in
  // bits 5 and up, which the lookup ignores (bit 7 stays clear).
  const __m256i number = _mm256_or_si256(tops, _mm256_srli_epi16(tops, 3));
  const __m256i nibbles = _mm256_shuffle_epi8(table_lanes(kTopBitsToIndexBits), number);
  return _mm256_and_si256(_mm256_or_si256(nibbles, _mm256_srli_epi16(nibbles, 4)), _mm256_set1_epi16(0xFF));
}

}  // namespace detail

// dxt3_half_opaque_texels of eight alpha halves as index bits: blocks 0 to 3 in the 64-bit
// lanes of `first_four`, blocks 4 to 7 in `last_four`.
[[gnu::target("avx2")]] inline __m256i dxt3_half_opaque_index_bits(__m256i first_four, __m256i last_four) noexcept {
  // Packing works within each 128-bit half: blocks 0, 1, 4, 5, 2, 3, 6, 7, put in order after.
  const __m256i packed =
      _mm256_packus_epi16(detail::dxt3_index_bits_of_four(first_four), detail::dxt3_index_bits_of_four(last_four));
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// ---- DXT5 -------------------------------------------------------------------------------

namespace detail {

// For each set of alpha table entries (bit i for entry i), a byte per entry: all ones for the
// entries in the set.
inline constexpr std::array<std::array<std::uint8_t, 16>, 256> kEntryBytes = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned entries = 0; entries < 256; ++entries) {
    for (unsigned i = 0; i < 8; ++i) table[entries][i] = (entries >> i) & 1 ? 0xFF : 0x00;
  }
  return table;
}();

}  // namespace detail

// dxt5_half_opaque_texels of one alpha half as index bits, given
// dxt5_half_opaque_entries_by_ends() as `entries_by_ends`. Each texel's 3-bit alpha index goes
// into a 16-bit lane of its own, both bytes, and looks up whether its entry is at least half
// opaque; the lanes' bytes in order are the index bits.
[[gnu::target("avx2")]] inline std::uint32_t dxt5_half_opaque_index_bits(
    AlphaBlockBytes block, const std::array<std::uint8_t, 65536>& entries_by_ends) noexcept {
  const unsigned entries = entries_by_ends[load_u16le(block.data())];
  // The alpha half in both 64-bit lanes of each 128-bit half. Texel p's index starts at bit
  // 16 + 3p: in byte 2 + 3p / 8 at bit 3p % 8, and runs into the next byte at most.
  const __m256i half = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.data())));
  constexpr auto window = [](unsigned p, unsigned next) { return static_cast<char>((16 + 3 * p) / 8 + next); };
  const __m256i windows = _mm256_shuffle_epi8(
      half, _mm256_setr_epi8(window(0, 0), window(0, 1), window(1, 0), window(1, 1), window(2, 0), window(2, 1),
                             window(3, 0), window(3, 1), window(4, 0), window(4, 1), window(5, 0), window(5, 1),
                             window(6, 0), window(6, 1), window(7, 0), window(7, 1), window(8, 0), window(8, 1),
                             window(9, 0), window(9, 1), window(10, 0), window(10, 1), window(11, 0), window(11, 1),
                             window(12, 0), window(12, 1), window(13, 0), window(13, 1), window(14, 0),
                             window(14, 1), window(15, 0), window(15, 1)));
  // Multiplying by 2^(13 - s), s = 3p % 8, puts the index in bits 13 to 15.
  constexpr auto lift = [](unsigned p) { return static_cast<short>(1 << (13 - (3 * p) % 8)); };
  const __m256i lifted = _mm256_mullo_epi16(
      windows, _mm256_setr_epi16(lift(0), lift(1), lift(2), lift(3), lift(4), lift(5), lift(6), lift(7), lift(8),
                                 lift(9), lift(10), lift(11), lift(12), lift(13), lift(14), lift(15)));
  const __m256i index = _mm256_srli_epi16(lifted, 13);
  const __m256i both_bytes = _mm256_or_si256(index, _mm256_slli_epi16(index, 8));
  const __m256i counted = _mm256_shuffle_epi8(detail::table_lanes(detail::kEntryBytes[entries]), both_bytes);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(counted));
}

}  // namespace dat::dxt::avx2
