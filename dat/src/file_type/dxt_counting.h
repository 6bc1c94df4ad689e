#pragma once

// What counting a DXT image's texels by colour needs from each block, without writing the
// texels out: which of them are at least half opaque (alpha >= 128), and how many of a set of
// them take each colour index. Both follow from the decoder's own tables and arithmetic in
// dxt_block.h, so that a count agrees with what the decoder writes.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "file_type/dxt_block.h"
#include "utils/bytes.h"

namespace dat::dxt {

// The least alpha of a texel that counts as at least half opaque.
inline constexpr unsigned kHalfOpaque = 128;

// A set of one block's texels: bit p for texel p.
using TexelMask = std::uint16_t;
inline constexpr TexelMask kAllTexels = 0xFFFF;

// ---- DXT3 -------------------------------------------------------------------------------

// A nibble's alpha is at least half opaque exactly when the nibble's top bit is set, so the
// test needs no multiplication.
inline constexpr bool kNibbleTopBitDecides = [] {
  for (unsigned v = 0; v < 16; ++v) {
    if ((dxt3_nibble_alpha(v) >= kHalfOpaque) != ((v & 8) != 0)) return false;
  }
  return true;
}();
static_assert(kNibbleTopBitDecides, "DXT3 alpha v * 17 >= 128 must be v >= 8");

// The texels of a DXT3 alpha half whose alpha is at least half opaque.
[[nodiscard]] inline TexelMask dxt3_half_opaque_texels(AlphaBlockBytes alpha) noexcept {
  // Texel p's nibble is bits 4p to 4p + 3 of the little-endian word; its top bit is 4p + 3.
  const std::uint64_t word = load_u32le(alpha.data()) | (std::uint64_t{load_u32le(alpha.data() + 4)} << 32);
  constexpr std::uint64_t kTopBits = 0x8888888888888888u;
  if ((word & kTopBits) == kTopBits) return kAllTexels;
  // Gathers bit 4p + 3 into bit p: each step halves the spacing of the bits it keeps.
  std::uint64_t bits = (word >> 3) & 0x1111111111111111u;
  bits = (bits | (bits >> 3)) & 0x0303030303030303u;
  bits = (bits | (bits >> 6)) & 0x000F000F000F000Fu;
  bits = (bits | (bits >> 12)) & 0x000000FF000000FFu;
  bits = (bits | (bits >> 24)) & 0xFFFFu;
  return static_cast<TexelMask>(bits);
}

// ---- DXT5 -------------------------------------------------------------------------------

// The entries of a decoded DXT5 alpha table that are at least half opaque: bit i for entry i.
[[nodiscard]] inline unsigned dxt5_half_opaque_entries(const Dxt5Alpha& alpha) noexcept {
  static_assert(kHalfOpaque == 0x80, "an entry counts when its top bit is set");
  std::uint64_t table;
  std::memcpy(&table, alpha.table.data(), sizeof table);
  if constexpr (std::endian::native == std::endian::big) table = std::byteswap(table);
  // Entry i's top bit is bit 8i + 7; the multiplication moves bit 8i to bit 56 + i, and no
  // two partial products meet in the top byte.
  const std::uint64_t tops = (table >> 7) & 0x0101010101010101u;
  return static_cast<unsigned>((tops * 0x0102040810204080u) >> 56);
}

// The same entries from the two endpoints alone, where they decide it, without building the
// table; -1 where they do not. The interpolated entries lie between A0 and A1 in both modes,
// and six-value mode adds entry 6 (0) and entry 7 (255); the DXT tests check this against
// the table for every pair of endpoints.
[[nodiscard]] constexpr int dxt5_half_opaque_entries_from_ends(unsigned a0, unsigned a1) noexcept {
  if (a0 > a1) {
    if (a1 >= kHalfOpaque) return 0xFF;
    if (a0 < kHalfOpaque) return 0x00;
  } else {
    if (a0 >= kHalfOpaque) return 0xBF;  // all but entry 6
    if (a1 < kHalfOpaque) return 0x80;   // entry 7 only
  }
  return -1;
}

// The texels whose 3-bit index (bits 3p to 3p + 2 of `indices`) is one of `entries` (bit i for
// index i).
[[nodiscard]] inline TexelMask dxt5_texels_taking(std::uint64_t indices, unsigned entries) noexcept {
  if (entries == 0xFF) return kAllTexels;
  if (entries == 0) return 0;
  constexpr std::uint64_t kLowBits = 0x249249249249u;  // bit 3p of each texel
  // Look for the smaller of the set and its complement: at most four values.
  const bool complement = std::popcount(entries) > 4;
  std::uint64_t hits = 0;
  for (unsigned values = complement ? ~entries & 0xFFu : entries; values != 0; values &= values - 1) {
    // Zero in exactly the texels that take the value; folding each texel's three bits onto its
    // lowest leaves that bit clear only there.
    const std::uint64_t differs = indices ^ (kLowBits * static_cast<unsigned>(std::countr_zero(values)));
    hits |= ~(differs | (differs >> 1) | (differs >> 2)) & kLowBits;
  }
  // Gathers bit 3p into bit p: each step closes up pairs of groups, halving their number.
  hits = (hits | (hits >> 2)) & 0x0C30C30C30C3u;  // bits 6q, 6q + 1
  hits = (hits | (hits >> 4)) & 0x00F00F00F00Fu;  // bits 12q to 12q + 3
  hits = (hits | (hits >> 8)) & 0x0000FF0000FFu;  // bits 24q to 24q + 7
  hits = (hits | (hits >> 16)) & 0xFFFFu;
  const auto mask = static_cast<TexelMask>(hits);
  return complement ? static_cast<TexelMask>(~mask) : mask;
}

// dxt5_half_opaque_entries for the table of every pair of endpoints, index a0 | a1 << 8: each
// pair's table built once by the decoder, on first use.
[[nodiscard]] inline const std::array<std::uint8_t, 65536>& dxt5_half_opaque_entries_by_ends() noexcept {
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> entries{};
    for (unsigned ends = 0; ends < entries.size(); ++ends) {
      const std::array<std::uint8_t, 8> block{static_cast<std::uint8_t>(ends), static_cast<std::uint8_t>(ends >> 8)};
      entries[ends] = static_cast<std::uint8_t>(dxt5_half_opaque_entries(decode_dxt5_alpha(block)));
    }
    return entries;
  }();
  return table;
}

// The texels of a DXT5 alpha half whose alpha is at least half opaque.
[[nodiscard]] inline TexelMask dxt5_half_opaque_texels(AlphaBlockBytes block) noexcept {
  const int from_ends = dxt5_half_opaque_entries_from_ends(block[0], block[1]);
  if (from_ends == 0xFF) return kAllTexels;
  if (from_ends == 0x00) return 0;
  const Dxt5Alpha alpha = decode_dxt5_alpha(block);
  const unsigned entries = from_ends >= 0 ? static_cast<unsigned>(from_ends) : dxt5_half_opaque_entries(alpha);
  return dxt5_texels_taking(alpha.indices, entries);
}

// ---- Colour indices ---------------------------------------------------------------------

// How many texels take each colour index, index i's count in bits 8i to 8i + 7 (at most 16).
using IndexCounts = std::uint32_t;

namespace detail {

// For one byte of a colour index word, four texels of two bits each: the counts of its
// texels, packed as IndexCounts. Four bytes' entries add up to a whole block's counts, at
// most 16 per field, so no field overflows into the next.
inline constexpr std::array<IndexCounts, 256> kByteIndexCounts = [] {
  std::array<IndexCounts, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned texel = 0; texel < 4; ++texel) table[byte] += 1u << (8 * ((byte >> (2 * texel)) & 3u));
  }
  return table;
}();

// Each bit of a byte twice: bit p becomes bits 2p and 2p + 1.
inline constexpr std::array<std::uint16_t, 256> kDoubledBits = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      table[byte] |= static_cast<std::uint16_t>(((byte >> bit) & 1u) * 3u << (2 * bit));
    }
  }
  return table;
}();

[[nodiscard]] inline IndexCounts count_every_texel(std::uint32_t indices) noexcept {
  return kByteIndexCounts[indices & 0xFF] + kByteIndexCounts[(indices >> 8) & 0xFF] +
         kByteIndexCounts[(indices >> 16) & 0xFF] + kByteIndexCounts[indices >> 24];
}

}  // namespace detail

// The bits of an index word that belong to `texels`: bits 2p and 2p + 1 for texel p.
[[nodiscard]] inline std::uint32_t index_bits_of(TexelMask texels) noexcept {
  return detail::kDoubledBits[texels & 0xFF] | (std::uint32_t{detail::kDoubledBits[texels >> 8]} << 16);
}

// How many of `texels` take each colour index of `indices` (texel p's in bits 2p and 2p + 1).
// The texels left out are given index 0 and then taken off index 0's count; counting the
// doubled mask itself counts them, as index 0 too.
[[nodiscard]] inline IndexCounts texels_per_index(std::uint32_t indices, TexelMask texels) noexcept {
  if (texels == kAllTexels) return detail::count_every_texel(indices);
  const std::uint32_t mask = index_bits_of(texels);
  return detail::count_every_texel(indices & mask) - (detail::count_every_texel(mask) & 0xFF);
}

}  // namespace dat::dxt
