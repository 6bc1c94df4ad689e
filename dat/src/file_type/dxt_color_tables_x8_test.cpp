#include "file_type/dxt_color_tables_x8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "file_type/dxt_block.h"

// Each lane's table must be the table decode_color_block builds for that block.

namespace dat::dxt {
namespace {

std::array<std::uint16_t, 8> lanes(__m128i v) {
  std::array<std::uint16_t, 8> out;
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// Eight blocks laid `stride` bytes apart, colour half at `offset`, checked lane by lane.
void expect_tables_match(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t stride,
                         ColorRule rule) {
  const ColorTablesX8 tables = decode_color_tables_x8(load_endpoints_x8(bytes.data() + offset, stride), rule);
  const auto transparent = lanes(tables.transparent_3);
  for (unsigned j = 0; j < 8; ++j) {
    const ColorBlock block = decode_color_block(
        std::span<const std::uint8_t, 8>(bytes.data() + offset + j * stride, 8), rule);
    // Entry e's R, G, B and whether it is transparent, as ints so that failures print numbers.
    std::array<std::array<int, 4>, 4> want, got;
    for (unsigned e = 0; e < 4; ++e) {
      want[e] = {block.table[e][0], block.table[e][1], block.table[e][2], block.table[e][3] == 0};
      got[e] = {lanes(tables.r[e])[j], lanes(tables.g[e])[j], lanes(tables.b[e])[j],
                e == 3 && transparent[j] != 0};
    }
    EXPECT_EQ(got, want) << "block " << j;
  }
}

void put_block(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t c0, std::uint16_t c1,
               std::uint32_t indices) {
  const std::uint64_t word = c0 | (std::uint64_t{c1} << 16) | (std::uint64_t{indices} << 32);
  for (unsigned i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Every colour 0, each against colours 1 equal to it, one either side, and the extremes: every
// expansion, every interpolation and both sides of DXT1's mode choice, unsigned included.
TEST(DecodeColorTablesX8, EveryColourAgainstItsNeighbours) {
  std::vector<std::uint8_t> bytes(64);
  for (std::uint32_t c0 = 0; c0 < 65536; ++c0) {
    const std::uint16_t partners[] = {static_cast<std::uint16_t>(c0), static_cast<std::uint16_t>(c0 + 1),
                                      static_cast<std::uint16_t>(c0 - 1), 0x0000, 0xFFFF, 0x8000,
                                      0x7FFF, static_cast<std::uint16_t>(c0 ^ 0x8000)};
    for (unsigned j = 0; j < 8; ++j) put_block(bytes, 8 * j, static_cast<std::uint16_t>(c0), partners[j], 0);
    for (const ColorRule rule : {ColorRule::Dxt1, ColorRule::FourColor}) {
      expect_tables_match(bytes, 0, 8, rule);
      if (testing::Test::HasFailure()) FAIL() << "colour 0 " << c0;
    }
  }
}

// Random blocks 16 bytes apart with the colour half second, as DXT3 and DXT5 store them.
TEST(DecodeColorTablesX8, RandomBlocksAtEitherStride) {
  std::mt19937_64 random(12);
  std::vector<std::uint8_t> bytes(128);
  for (int round = 0; round < 2000; ++round) {
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    expect_tables_match(bytes, 0, 8, ColorRule::Dxt1);
    expect_tables_match(bytes, 8, 16, ColorRule::FourColor);
    if (testing::Test::HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
}  // namespace dat::dxt
