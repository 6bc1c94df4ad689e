#include "file_type/dxt_counting_avx2.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "file_type/dxt_counting.h"

// Each rule for eight blocks must give, lane by lane, what its one-block form in
// dxt_counting.h gives. The rules run only where the processor has AVX2; elsewhere these tests
// are skipped.

namespace dat::dxt {
namespace {

using Lanes8 = std::array<std::uint32_t, 8>;

bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// Vectors stay inside functions built for AVX2; arrays go in and out.
[[gnu::target("avx2")]] __m256i load8(const Lanes8& lanes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.data()));
}
[[gnu::target("avx2")]] Lanes8 store8(__m256i v) {
  Lanes8 lanes;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), v);
  return lanes;
}

// texels_per_index's counts of each lane, in pairs as the AVX2 form gives them.
[[gnu::target("avx2")]] std::array<Lanes8, 2> count_pairs(const Lanes8& indices, const Lanes8* texels) {
  const avx2::IndexCountPairs pairs =
      texels != nullptr ? avx2::texels_per_index(load8(indices), load8(*texels)) : avx2::texels_per_index(load8(indices));
  return {store8(pairs.first), store8(pairs.second)};
}

std::array<Lanes8, 2> expected_pairs(const Lanes8& indices, const std::array<TexelMask, 8>& texels) {
  std::array<Lanes8, 2> out;
  for (unsigned j = 0; j < 8; ++j) {
    const IndexCounts counts = texels_per_index(indices[j], texels[j]);
    out[0][j] = (counts & 0xFF) | ((counts >> 8) & 0xFF) << 16;
    out[1][j] = ((counts >> 16) & 0xFF) | (counts >> 24) << 16;
  }
  return out;
}

// Index words of every kind (random, one index throughout, each index in turn) with sets of
// texels that are empty, full, single or random.
TEST(Avx2TexelsPerIndex, MatchesTheOneBlockCount) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 random(21);
  const std::uint32_t fixed[] = {0x00000000, 0x55555555, 0xAAAAAAAA, 0xFFFFFFFF, 0xE4E4E4E4, 0x1B1B1B1B};
  for (int round = 0; round < 20000; ++round) {
    Lanes8 indices;
    std::array<TexelMask, 8> texels;
    Lanes8 texel_bits;
    for (unsigned j = 0; j < 8; ++j) {
      indices[j] = random() % 3 == 0 ? fixed[random() % std::size(fixed)] : static_cast<std::uint32_t>(random());
      const TexelMask choices[] = {0, kAllTexels, static_cast<TexelMask>(1u << (random() % 16)),
                                   static_cast<TexelMask>(random())};
      texels[j] = choices[random() % 4];
      texel_bits[j] = index_bits_of(texels[j]);
    }
    ASSERT_EQ(count_pairs(indices, &texel_bits), expected_pairs(indices, texels)) << "round " << round;
    texels.fill(kAllTexels);
    ASSERT_EQ(count_pairs(indices, nullptr), expected_pairs(indices, texels)) << "round " << round;
  }
}

[[gnu::target("avx2")]] Lanes8 dxt3_bits(const std::array<std::uint64_t, 8>& alpha) {
  __m256i halves[2];
  std::memcpy(halves, alpha.data(), sizeof halves);
  return store8(avx2::dxt3_half_opaque_index_bits(halves[0], halves[1]));
}

// Random nibbles, and nibbles of only 7 and 8 (alpha 119 and 136) where the answer turns.
TEST(Avx2Dxt3HalfOpaqueIndexBits, MatchesTheOneBlockRule) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 random(22);
  for (int round = 0; round < 20000; ++round) {
    std::array<std::uint64_t, 8> alpha;
    Lanes8 expected;
    for (unsigned j = 0; j < 8; ++j) {
      std::uint64_t word = random();
      if (random() % 2 == 0) word = (word & 0x1111111111111111u) * 0xF ^ 0x7777777777777777u;
      alpha[j] = word;
      std::array<std::uint8_t, 8> bytes;
      std::memcpy(bytes.data(), &word, sizeof word);
      expected[j] = index_bits_of(dxt3_half_opaque_texels(bytes));
    }
    ASSERT_EQ(dxt3_bits(alpha), expected) << "round " << round;
  }
}

[[gnu::target("avx2")]] std::uint32_t dxt5_bits(const std::array<std::uint8_t, 8>& block) {
  return avx2::dxt5_half_opaque_index_bits(block, dxt5_half_opaque_entries_by_ends());
}

// Every pair of endpoints, with indices that are random, one value throughout, or each texel
// its own value in turn.
TEST(Avx2Dxt5HalfOpaqueIndexBits, MatchesTheOneBlockRule) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 random(23);
  for (unsigned a0 = 0; a0 < 256; ++a0) {
    for (unsigned a1 = 0; a1 < 256; ++a1) {
      const std::uint64_t same = 0x249249249249u * (random() % 8);
      const std::uint64_t ramp = 0xFAC688FAC688u;  // texel p takes p mod 8
      for (const std::uint64_t indices : {random() & 0xFFFFFFFFFFFFu, same, ramp}) {
        const std::uint64_t word = a0 | (a1 << 8) | (indices << 16);
        std::array<std::uint8_t, 8> block;
        std::memcpy(block.data(), &word, sizeof word);
        ASSERT_EQ(dxt5_bits(block), index_bits_of(dxt5_half_opaque_texels(block)))
            << a0 << " " << a1 << " " << std::hex << indices;
      }
    }
  }
}

}  // namespace
}  // namespace dat::dxt
