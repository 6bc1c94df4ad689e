#include "file_type/dxt_counting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "file_type/dxt_block.h"

// Every answer here is checked against the decoder's per-texel routines in dxt_block.h, texel
// by texel: the counting rules must say what the decoder writes.

namespace dat::dxt {
namespace {

using Block = std::array<std::uint8_t, 8>;

Block block_of(std::uint64_t word) {
  Block block;
  for (unsigned i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return block;
}

TexelMask dxt3_reference(const Block& block) {
  TexelMask mask = 0;
  for (unsigned p = 0; p < kTexelsPerBlock; ++p) {
    if (dxt3_alpha(block, p) >= kHalfOpaque) mask |= static_cast<TexelMask>(1u << p);
  }
  return mask;
}

TexelMask dxt5_reference(const Block& block) {
  const Dxt5Alpha alpha = decode_dxt5_alpha(block);
  TexelMask mask = 0;
  for (unsigned p = 0; p < kTexelsPerBlock; ++p) {
    if (alpha.texel(p) >= kHalfOpaque) mask |= static_cast<TexelMask>(1u << p);
  }
  return mask;
}

// Nibbles 7 and 8 (alpha 119 and 136) are where the answer turns; all-opaque and
// all-transparent halves take the shortcuts.
TEST(Dxt3HalfOpaqueTexels, MatchesTheDecodedAlpha) {
  std::mt19937_64 random(3);
  const std::uint64_t fixed[] = {0, ~std::uint64_t{0}, 0x8888888888888888u, 0x7777777777777777u,
                                 0x8787878787878787u, 0x7878787878787878u, 0xF000000000000008u};
  for (const std::uint64_t word : fixed) {
    EXPECT_EQ(dxt3_half_opaque_texels(block_of(word)), dxt3_reference(block_of(word))) << std::hex << word;
  }
  for (int round = 0; round < 20000; ++round) {
    // Random nibbles, or only 7s and 8s.
    std::uint64_t word = random();
    if (round % 2 == 0) word = (word & 0x1111111111111111u) * 0xF ^ 0x7777777777777777u;
    const Block block = block_of(word);
    ASSERT_EQ(dxt3_half_opaque_texels(block), dxt3_reference(block)) << std::hex << word;
  }
}

// The shortcut from the endpoints agrees with the decoder's table for every pair of endpoints.
TEST(Dxt5HalfOpaqueEntries, EndpointShortcutAgreesWithTheTable) {
  for (unsigned a0 = 0; a0 < 256; ++a0) {
    for (unsigned a1 = 0; a1 < 256; ++a1) {
      const Dxt5Alpha alpha = decode_dxt5_alpha(block_of(a0 | (a1 << 8)));
      unsigned entries = 0;
      for (unsigned i = 0; i < 8; ++i) entries |= (alpha.table[i] >= kHalfOpaque ? 1u : 0u) << i;
      ASSERT_EQ(dxt5_half_opaque_entries(alpha), entries) << a0 << " " << a1;
      const int from_ends = dxt5_half_opaque_entries_from_ends(a0, a1);
      if (from_ends >= 0) {
        ASSERT_EQ(static_cast<unsigned>(from_ends), entries) << a0 << " " << a1;
      }
    }
  }
}

// Every pair of endpoints with indices of every kind: random, all one value, and each texel
// its own value in turn.
TEST(Dxt5HalfOpaqueTexels, MatchesTheDecodedAlpha) {
  std::mt19937_64 random(5);
  for (unsigned a0 = 0; a0 < 256; ++a0) {
    for (unsigned a1 = 0; a1 < 256; ++a1) {
      const std::uint64_t same = 0x249249249249u * (random() % 8);
      const std::uint64_t ramp = 0xFAC688FAC688u;  // texel p takes p mod 8
      for (const std::uint64_t indices : {random() & 0xFFFFFFFFFFFFu, same, ramp}) {
        const Block block = block_of(a0 | (a1 << 8) | (indices << 16));
        ASSERT_EQ(dxt5_half_opaque_texels(block), dxt5_reference(block))
            << a0 << " " << a1 << " " << std::hex << indices;
      }
    }
  }
}

// Sets of entries of every size, for texels that take every index.
TEST(Dxt5TexelsTaking, SelectsTheTexelsWhoseIndexIsInTheSet) {
  std::mt19937_64 random(6);
  for (unsigned entries = 0; entries < 256; ++entries) {
    for (int round = 0; round < 64; ++round) {
      const std::uint64_t indices = random() & 0xFFFFFFFFFFFFu;
      TexelMask expected = 0;
      for (unsigned p = 0; p < kTexelsPerBlock; ++p) {
        if ((entries >> ((indices >> (3 * p)) & 7)) & 1) expected |= static_cast<TexelMask>(1u << p);
      }
      ASSERT_EQ(dxt5_texels_taking(indices, entries), expected) << entries << " " << std::hex << indices;
    }
  }
}

IndexCounts counts_reference(std::uint32_t indices, TexelMask texels) {
  IndexCounts counts = 0;
  for (unsigned p = 0; p < kTexelsPerBlock; ++p) {
    if ((texels >> p) & 1) counts += 1u << (8 * ((indices >> (2 * p)) & 3));
  }
  return counts;
}

TEST(TexelsPerIndex, CountsTheChosenTexelsOfEachIndex) {
  struct Case {
    std::uint32_t indices;
    TexelMask texels;
    IndexCounts expected;
  };
  const Case cases[] = {
      {0x00000000, kAllTexels, 16},          // every texel index 0
      {0xFFFFFFFF, kAllTexels, 16u << 24},   // every texel index 3
      {0xE4E4E4E4, kAllTexels, 0x04040404},  // 0, 1, 2, 3 in turn
      {0xFFFFFFFF, 0x0000, 0},               // none chosen
      {0xFFFFFFFF, 0x8001, 2u << 24},        // the first and the last
      {0xE4E4E4E4, 0x00FF, 0x02020202},      // the first two rows
      {0x55555555, 0x0F0F, 8u << 8},         // rows 0 and 2, all index 1
  };
  for (const Case& c : cases) EXPECT_EQ(texels_per_index(c.indices, c.texels), c.expected) << std::hex << c.indices;
  std::mt19937_64 random(8);
  for (int round = 0; round < 100000; ++round) {
    const auto indices = static_cast<std::uint32_t>(random());
    const auto texels = static_cast<TexelMask>(round % 4 == 0 ? kAllTexels : random());
    ASSERT_EQ(texels_per_index(indices, texels), counts_reference(indices, texels));
  }
}

}  // namespace
}  // namespace dat::dxt
