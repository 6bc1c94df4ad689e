#include "file_type/dxt_color_entry_pairs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "file_type/dxt_block.h"

// Each pair of lanes must hold the table decode_color_block builds for that block, at every
// vector width.

namespace dat::dxt {
namespace {

template <class L>
class DecodeColorTablePairs : public testing::Test {};

using Widths = testing::Types<lanes::Lanes<16>, lanes::Lanes<32>>;
TYPED_TEST_SUITE(DecodeColorTablePairs, Widths);

template <class V>
std::vector<std::uint16_t> lanes_of(V v) {
  std::vector<std::uint16_t> out(lanes::kLanesOf<V>);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// The endpoints of as many blocks as a vector holds pairs, each block's table checked against
// the decoder's.
template <class L>
void expect_tables_match(const std::vector<std::uint32_t>& endpoints, ColorRule rule) {
  using V = typename L::U16;
  const V ends = lanes::load<V>(endpoints.data());
  const ColorTablePairs<V> tables = decode_color_table_pairs<L>(ends, rule);
  const auto r01 = lanes_of(tables.first.r), g01 = lanes_of(tables.first.g), b01 = lanes_of(tables.first.b);
  const auto r23 = lanes_of(tables.second.r), g23 = lanes_of(tables.second.g), b23 = lanes_of(tables.second.b);
  const auto transparent = lanes_of(tables.transparent);
  for (unsigned j = 0; j < endpoints.size(); ++j) {
    std::array<std::uint8_t, 8> bytes{};
    for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(endpoints[j] >> (8 * i));
    const ColorBlock block = decode_color_block(bytes, rule);
    // Entry e's R, G, B and whether it is transparent, as ints so that failures print numbers.
    std::array<std::array<int, 4>, 4> want, got;
    for (unsigned e = 0; e < 4; ++e) {
      want[e] = {block.table[e][0], block.table[e][1], block.table[e][2], block.table[e][3] == 0};
      const unsigned lane = 2 * j + e % 2;
      const bool first = e < 2;
      got[e] = {(first ? r01 : r23)[lane], (first ? g01 : g23)[lane], (first ? b01 : b23)[lane],
                !first && transparent[lane] != 0};
    }
    const bool even_lane_transparent = transparent[2 * j] != 0;
    EXPECT_FALSE(even_lane_transparent) << "block " << j;
    EXPECT_EQ(got, want) << "block " << j << " endpoints " << std::hex << endpoints[j];
  }
}

// Every colour 0, each against colours 1 equal to it, one either side, and the extremes: every
// expansion, every interpolation and both sides of DXT1's mode choice, unsigned included.
TYPED_TEST(DecodeColorTablePairs, EveryColourAgainstItsNeighbours) {
  constexpr unsigned kBlocks = TypeParam::kSize / 4;
  std::vector<std::uint32_t> endpoints(kBlocks);
  for (std::uint32_t c0 = 0; c0 < 65536; ++c0) {
    const std::uint16_t partners[] = {static_cast<std::uint16_t>(c0), static_cast<std::uint16_t>(c0 + 1),
                                      static_cast<std::uint16_t>(c0 - 1), 0x0000, 0xFFFF, 0x8000,
                                      0x7FFF, static_cast<std::uint16_t>(c0 ^ 0x8000)};
    for (std::size_t first = 0; first < std::size(partners); first += kBlocks) {
      for (unsigned j = 0; j < kBlocks; ++j) endpoints[j] = c0 | (std::uint32_t{partners[(first + j) % 8]} << 16);
      for (const ColorRule rule : {ColorRule::Dxt1, ColorRule::FourColor}) {
        expect_tables_match<TypeParam>(endpoints, rule);
        if (testing::Test::HasFailure()) FAIL() << "colour 0 " << c0;
      }
    }
  }
}

TYPED_TEST(DecodeColorTablePairs, RandomEndpoints) {
  std::mt19937_64 random(12);
  std::vector<std::uint32_t> endpoints(TypeParam::kSize / 4);
  for (int round = 0; round < 4000; ++round) {
    for (auto& e : endpoints) e = static_cast<std::uint32_t>(random());
    for (const ColorRule rule : {ColorRule::Dxt1, ColorRule::FourColor}) expect_tables_match<TypeParam>(endpoints, rule);
    if (testing::Test::HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
}  // namespace dat::dxt
