#include "surface_colours/dominant_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "surface_colours/instruction_set.h"

namespace huemark {

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")"; }

void PrintTo(InstructionSet set, std::ostream* os) { *os << (set == InstructionSet::Sse2 ? "SSE2" : "AVX2"); }

void PrintTo(const ColourWithEvidence& c, std::ostream* os) {
  PrintTo(c.colour, os);
  *os << " pixels " << c.evidence.pixels << " counted " << c.evidence.counted << " cell " << c.evidence.cell;
  if (c.evidence.runner_up) {
    *os << " runner-up ";
    PrintTo(*c.evidence.runner_up, os);
    *os << " x " << c.evidence.runner_up_cell;
  }
}

namespace {

struct Case {
  std::string name;
  std::vector<std::uint8_t> rgba;
  Rgb expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DominantColour : public testing::TestWithParam<Case> {};

TEST_P(DominantColour, PicksTheFullestBucketsAverage) {
  EXPECT_EQ(dominant_colour(GetParam().rgba), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DominantColour,
    testing::ValuesIn(std::vector<Case>{
        {"Empty", {}, {128, 128, 128}},
        {"ShorterThanAPixel", {1, 2, 3}, {128, 128, 128}},
        {"AllBelowHalfOpaque", {200, 0, 0, 127, 0, 200, 0, 127}, {128, 128, 128}},
        {"AlphaOf128Counts", {200, 100, 50, 128}, {200, 100, 50}},
        {"OnePixel", {200, 100, 50, 255}, {200, 100, 50}},
        {"AverageRoundsDown", {16, 0, 0, 255, 17, 0, 0, 255}, {16, 0, 0}},
        {"HigherIndexWinsATie", {0, 0, 240, 255, 16, 0, 0, 255}, {16, 0, 0}},
        {"TieOrderDoesNotMatter", {16, 0, 0, 255, 0, 0, 240, 255}, {16, 0, 0}},
        {"CountBeatsBrightness", {10, 10, 10, 255, 250, 250, 250, 255, 10, 10, 10, 255}, {10, 10, 10}},
        {"StrayTrailingByteIgnored", {16, 0, 0, 255, 17, 0, 0, 255, 9}, {16, 0, 0}},
        {"TransparentPixelsDoNotVote", {5, 5, 5, 0, 5, 5, 5, 0, 250, 0, 0, 255}, {250, 0, 0}},
        {"WhiteIsTheLastBucket", {255, 255, 255, 255, 0, 0, 0, 255}, {255, 255, 255}},
    }),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

struct EvidenceCase {
  std::string name;
  std::vector<std::uint8_t> rgba;
  ColourWithEvidence expected;
};
void PrintTo(const EvidenceCase& c, std::ostream* os) { *os << c.name; }

class DominantColourEvidence : public testing::TestWithParam<EvidenceCase> {};

TEST_P(DominantColourEvidence, ComesFromTheSameCounts) {
  EXPECT_EQ(dominant_colour_with_evidence(GetParam().rgba), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DominantColourEvidence,
    testing::ValuesIn(std::vector<EvidenceCase>{
        {"Empty", {}, {{128, 128, 128}, {0, 0, 0, std::nullopt, 0}}},
        {"StrayBytesAreNoPixel", {1, 2, 3}, {{128, 128, 128}, {0, 0, 0, std::nullopt, 0}}},
        {"NoneHalfOpaque", {200, 0, 0, 127, 0, 200, 0, 0}, {{128, 128, 128}, {2, 0, 0, std::nullopt, 0}}},
        {"OneCellHasNoRunnerUp", {16, 0, 0, 255, 17, 0, 0, 128, 9, 9, 9, 0}, {{16, 0, 0}, {3, 2, 2, std::nullopt, 0}}},
        {"TieGoesToTheHigherCellAndTheOtherIsRunnerUp",
         {0, 0, 240, 255, 16, 0, 0, 255},
         {{16, 0, 0}, {2, 2, 1, Rgb{0, 0, 240}, 1}}},
        {"RunnerUpTieGoesToTheHigherCell",
         {200, 200, 200, 255, 200, 200, 200, 255, 0, 0, 250, 255, 200, 200, 200, 255, 0, 0, 17, 255},
         {{200, 200, 200}, {5, 5, 3, Rgb{0, 0, 250}, 1}}},
        {"RunnerUpMeanRoundsDown",
         {10, 10, 10, 255, 10, 10, 10, 255, 10, 10, 10, 255, 16, 0, 0, 255, 17, 0, 0, 255},
         {{10, 10, 10}, {5, 5, 3, Rgb{16, 0, 0}, 2}}},
    }),
    [](const testing::TestParamInfo<EvidenceCase>& info) { return info.param.name; });

TEST(DominantColourLarge, SumsDoNotOverflowOnBigImages) {
  // 2^20 pixels of 255 in one bucket: the sums exceed 32 bits.
  std::vector<std::uint8_t> rgba(4u << 20, 255);
  EXPECT_EQ(dominant_colour(rgba), (Rgb{255, 255, 255}));
}

// The rules in their plainest form, one full pass over fresh tables, for the comparisons below:
// the colour and its evidence.
ColourWithEvidence reference_evidence(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint64_t> count(4096), r(4096), g(4096), b(4096);
  ColourEvidence evidence;
  evidence.pixels = rgba.size() / 4;
  for (std::size_t k = 0; k + 4 <= rgba.size(); k += 4) {
    if (rgba[k + 3] < 128) continue;
    const std::size_t cell = (rgba[k] >> 4) * 256 + (rgba[k + 1] >> 4) * 16 + (rgba[k + 2] >> 4);
    ++count[cell];
    r[cell] += rgba[k];
    g[cell] += rgba[k + 1];
    b[cell] += rgba[k + 2];
    ++evidence.counted;
  }
  const auto fullest = [&](std::size_t skip) {
    std::size_t best = skip == 0 ? 1 : 0;
    for (std::size_t i = best + 1; i < 4096; ++i) {
      if (i != skip && count[i] >= count[best]) best = i;
    }
    return best;
  };
  const auto mean = [&](std::size_t cell) {
    return Rgb{static_cast<std::uint8_t>(r[cell] / count[cell]), static_cast<std::uint8_t>(g[cell] / count[cell]),
               static_cast<std::uint8_t>(b[cell] / count[cell])};
  };
  const std::size_t best = fullest(4096);
  if (count[best] == 0) return {{128, 128, 128}, evidence};
  evidence.cell = count[best];
  const std::size_t second = fullest(best);
  if (count[second] != 0) {
    evidence.runner_up = mean(second);
    evidence.runner_up_cell = count[second];
  }
  return {mean(best), evidence};
}

Rgb reference_dominant(const std::vector<std::uint8_t>& rgba) { return reference_evidence(rgba).colour; }

// Counting the stored pixels gave what counting the decoded ones gives: the same colour and
// evidence, or the decode's error.
template <class Counted, class WithEvidence, class Decoded>
void expect_as_decoded(const Counted& counted, const WithEvidence& with_evidence, const Decoded& rgba) {
  ASSERT_EQ(counted.has_value(), rgba.has_value());
  ASSERT_EQ(with_evidence.has_value(), rgba.has_value());
  if (rgba) {
    EXPECT_EQ(*counted, reference_dominant(*rgba));
    EXPECT_EQ(*with_evidence, reference_evidence(*rgba));
  } else {
    EXPECT_EQ(counted.error().debug(), rgba.error().debug());
    EXPECT_EQ(with_evidence.error().debug(), rgba.error().debug());
  }
}

constexpr std::uint32_t kDxtFormats[] = {0x31545844, 0x33545844, 0x35545844};  // DXT1, DXT3, DXT5

dat::Texture texture(std::uint32_t format, std::int32_t width, std::int32_t height, dat::Bytes data) {
  dat::Texture t;
  t.width = width;
  t.height = height;
  t.format_raw = format;
  t.length = static_cast<std::int32_t>(data.size());
  t.source_data = std::move(data);
  return t;
}

std::expected<dat::Palette, std::string> no_palette(std::uint32_t) { return std::unexpected("not asked"); }

// The kernels that count from stored pixels, run with each instruction set they are built for:
// SSE2 forced, and AVX2 where the processor has it.
class DominantColourOfTexture : public testing::TestWithParam<InstructionSet> {
 protected:
  void SetUp() override {
    if (GetParam() == InstructionSet::Avx2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    cap_kernel_instruction_set(GetParam());
    ASSERT_EQ(kernel_instruction_set(), GetParam());
  }
  void TearDown() override { cap_kernel_instruction_set(InstructionSet::Avx2); }
};

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, DominantColourOfTexture,
                         testing::Values(InstructionSet::Sse2, InstructionSet::Avx2),
                         [](const testing::TestParamInfo<InstructionSet>& info) {
                           return info.param == InstructionSet::Sse2 ? "Sse2" : "Avx2";
                         });

// Blocks whose values sit where the rules turn: DXT1 colour pairs in either order and
// equal (three-colour blocks, transparent black), DXT3 nibbles 7 and 8 (alpha 119 and
// 136), DXT5 endpoints around 128 and further off in both table modes (so that the ramp
// crosses 128 at every step, and the 0 and 255 entries), and endpoints from a handful of
// colours so that buckets fill up and tie.
dat::Bytes edgy_blocks(std::uint32_t format, std::size_t blocks, std::mt19937_64& random) {
  const std::uint16_t colours[] = {0x0000, 0xFFFF, 0x8410, 0x07E0, 0xF800, 0x001F, 0x8411, 0x7BEF};
  const std::uint8_t alphas[] = {0, 1, 60, 100, 126, 127, 128, 129, 160, 200, 254, 255};
  const auto pick_colour = [&] {
    return random() % 3 == 0 ? static_cast<std::uint16_t>(random()) : colours[random() % std::size(colours)];
  };
  dat::Bytes out;
  for (std::size_t i = 0; i < blocks; ++i) {
    if (format == kDxtFormats[1]) {
      for (int k = 0; k < 8; ++k) out.push_back(random() % 2 == 0 ? 0x87 : static_cast<std::uint8_t>(random()));
    } else if (format == kDxtFormats[2]) {
      out.push_back(alphas[random() % std::size(alphas)]);
      out.push_back(alphas[random() % std::size(alphas)]);
      for (int k = 0; k < 6; ++k) out.push_back(static_cast<std::uint8_t>(random()));
    }
    const std::uint16_t c0 = pick_colour();
    const std::uint16_t c1 = random() % 4 == 0 ? c0 : pick_colour();
    const std::uint32_t indices = random() % 4 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random());
    for (const std::uint32_t word : {std::uint32_t{c0} | (std::uint32_t{c1} << 16), indices}) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
    }
  }
  return out;
}

// Counting from the block tables must give exactly what decoding and then counting gives:
// every size from 1 x 1 to 13 x 13 (edge blocks of every shape) and some larger, with whole,
// short, empty and overlong data.
TEST_P(DominantColourOfTexture, BlockKindsMatchDecodingFirst) {
  std::mt19937_64 random(1234);
  std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
  for (std::int32_t w = 1; w <= 13; ++w) {
    for (std::int32_t h = 1; h <= 13; ++h) sizes.emplace_back(w, h);
  }
  sizes.insert(sizes.end(), {{64, 64}, {100, 37}, {256, 8}, {1, 300}, {129, 129}});
  for (const std::uint32_t format : kDxtFormats) {
    const std::size_t block_size = format == kDxtFormats[0] ? 8 : 16;
    for (const auto& [w, h] : sizes) {
      const std::size_t blocks = std::size_t((w + 3) / 4) * ((h + 3) / 4);
      for (int variant = 0; variant < 4; ++variant) {
        dat::Bytes data = edgy_blocks(format, blocks + 1, random);
        switch (variant) {
          case 0:  // exactly the blocks the image needs
            data.resize(blocks * block_size);
            break;
          case 1:  // stops part-way, perhaps inside a block
            data.resize(random() % (blocks * block_size));
            break;
          case 2:  // nothing at all
            data.clear();
            break;
          default:  // a block to spare, which is ignored
            break;
        }
        SCOPED_TRACE(::testing::Message() << std::hex << format << std::dec << " " << w << "x" << h << " variant "
                                          << variant);
        const dat::Texture t = texture(format, w, h, data);
        const auto rgba = t.to_rgba8(no_palette);
        ASSERT_TRUE(rgba.has_value());
        const auto counted = dominant_colour_of_texture(t, no_palette);
        ASSERT_TRUE(counted.has_value());
        EXPECT_EQ(*counted, reference_dominant(*rgba));
        EXPECT_EQ(*counted, dominant_colour(*rgba));
        EXPECT_EQ(dominant_colour_of_texture_with_evidence(t, no_palette), reference_evidence(*rgba));
        EXPECT_EQ(dominant_colour_with_evidence(*rgba), reference_evidence(*rgba));
      }
    }
  }
}

// An image of more blocks than are kept between counting and summing builds its tables
// again for the sums: more than 2^18 blocks, with a ragged edge and data cut short.
TEST_P(DominantColourOfTexture, LargeBlockImagesMatchDecodingFirst) {
  std::mt19937_64 random(4321);
  constexpr std::int32_t kWidth = 2050, kHeight = 2052;
  const std::size_t blocks = std::size_t{(kWidth + 3) / 4} * ((kHeight + 3) / 4);
  for (const std::uint32_t format : {kDxtFormats[0], kDxtFormats[2]}) {
    SCOPED_TRACE(::testing::Message() << std::hex << format);
    dat::Bytes data = edgy_blocks(format, blocks, random);
    data.resize(data.size() - 100);
    const dat::Texture t = texture(format, kWidth, kHeight, data);
    const auto rgba = t.to_rgba8(no_palette);
    ASSERT_TRUE(rgba.has_value());
    const auto counted = dominant_colour_of_texture_with_evidence(t, no_palette);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, reference_evidence(*rgba));
    EXPECT_EQ(dominant_colour_of_texture(t, no_palette), counted->colour);
  }
}

// Palettised textures: counted per entry (P8) or looked up per pixel (Index16), against the
// decoded image, with palettes that are empty, short or long, alphas either side of 128,
// indices beyond the palette, short data and failing providers.
TEST_P(DominantColourOfTexture, PalettisedKindsMatchDecodingFirst) {
  std::mt19937_64 random(99);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const bool wide = round % 2 == 1;
    const auto w = static_cast<std::int32_t>(random() % 20);
    const auto h = static_cast<std::int32_t>(random() % 20);
    const std::size_t entries = round % 7 == 0 ? 0 : random() % 300;
    std::vector<std::uint32_t> colours(entries);
    for (std::uint32_t& c : colours) {
      const std::uint32_t alphas[] = {0, 127, 128, 255, static_cast<std::uint32_t>(random() & 0xFF)};
      c = (alphas[random() % 5] << 24) | static_cast<std::uint32_t>(random() & 0xF0F0F0);
    }
    // Indices mostly inside the palette; now and then one beyond it.
    const std::size_t in_range = std::max<std::size_t>(entries, 1);
    dat::Bytes data;
    for (std::int32_t i = 0; i < w * h; ++i) {
      const std::size_t index = random() % 500 == 0 ? random() % 70000 : random() % in_range;
      data.push_back(static_cast<std::uint8_t>(index));
      if (wide) data.push_back(static_cast<std::uint8_t>(index >> 8));
    }
    if (round % 9 == 0 && !data.empty()) data.pop_back();  // one byte short
    dat::Texture t = texture(wide ? 101 : 41, w, h, data);
    if (round % 11 != 0) t.default_palette_id = 0x04000001;

    int asked_decoding = 0;
    int asked_counting = 0;
    const bool fetch_fails = round % 13 == 0;
    const auto provider = [&](int& asked) {
      return [&, fetch_fails](std::uint32_t) -> std::expected<dat::Palette, std::string> {
        ++asked;
        if (fetch_fails) return std::unexpected("no such palette");
        return dat::Palette{0x04000001, colours};
      };
    };
    const auto rgba = t.to_rgba8(provider(asked_decoding));
    const auto counted = dominant_colour_of_texture(t, provider(asked_counting));
    EXPECT_EQ(asked_counting, asked_decoding);
    const auto with_evidence = dominant_colour_of_texture_with_evidence(t, provider(asked_counting));
    expect_as_decoded(counted, with_evidence, rgba);
  }
}

// A direct-colour texture's bytes: pixels drawn from a few colours whose channels sit either
// side of a bucket edge and whose alpha sits either side of 128 (so that buckets fill up,
// tie and turn on the threshold), or two colours in equal numbers, or random bytes.
dat::Bytes direct_pixels(std::size_t bytes_per_pixel, std::size_t pixels, std::mt19937_64& random) {
  const std::uint8_t values[] = {0x00, 0x0F, 0x10, 0x7F, 0x80, 0xEF, 0xF0, 0xFF};
  const std::uint8_t alphas[] = {0, 127, 128, 255};
  std::vector<dat::Bytes> colours(random() % 2 == 0 ? 2 : 1 + random() % 4);
  for (dat::Bytes& colour : colours) {
    for (std::size_t c = 0; c < bytes_per_pixel; ++c) {
      colour.push_back(c == 3 ? alphas[random() % std::size(alphas)] : values[random() % std::size(values)]);
    }
  }
  const int style = static_cast<int>(random() % 3);
  dat::Bytes out;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (style == 2) {
      for (std::size_t c = 0; c < bytes_per_pixel; ++c) out.push_back(static_cast<std::uint8_t>(random()));
    } else {
      const dat::Bytes& colour = style == 0 ? colours[i % 2 % colours.size()] : colours[random() % colours.size()];
      out.insert(out.end(), colour.begin(), colour.end());
    }
  }
  return out;
}

// Direct-colour textures are counted from their stored bytes: sizes either side of the
// switch to a dense count (4,096 pixels), ends inside SSE2's 5-pixel steps and A8R8G8B8's
// 256-pixel batches, data one byte short, and spare bytes after the image that would change
// the colour if they were counted.
TEST_P(DominantColourOfTexture, DirectKindsMatchDecodingFirst) {
  struct Kind {
    std::uint32_t format;
    std::size_t bytes_per_pixel;
  };
  const Kind kinds[] = {{20, 3}, {21, 4}, {243, 3}, {28, 1}, {244, 1}};  // R8G8B8, A8R8G8B8, lscape, A8, lscape alpha
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1},   {2, 3},    {5, 1},    {6, 1},     {7, 3},
                                                         {17, 19}, {321, 1},  {63, 65},  {64, 64},   {100, 41},
                                                         {1, 4097}, {128, 128}, {129, 127}};
  std::mt19937_64 random(7);
  for (const Kind& kind : kinds) {
    for (const auto& [w, h] : sizes) {
      const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
      for (int variant = 0; variant < 4; ++variant) {
        dat::Bytes data = direct_pixels(kind.bytes_per_pixel, pixels, random);
        if (variant == 1) data.pop_back();  // one byte short
        if (variant == 2) {
          // More pixels of one colour than the image has.
          const dat::Bytes spare = direct_pixels(kind.bytes_per_pixel, 1, random);
          for (std::size_t i = 0; i <= pixels; ++i) data.insert(data.end(), spare.begin(), spare.end());
        }
        SCOPED_TRACE(::testing::Message() << "format " << kind.format << " " << w << "x" << h << " variant "
                                          << variant);
        const dat::Texture t = texture(kind.format, w, h, data);
        const auto rgba = t.to_rgba8(no_palette);
        const auto counted = dominant_colour_of_texture(t, no_palette);
        EXPECT_EQ(dominant_colour_of_texture(t.view(), no_palette), counted);
        const auto with_evidence = dominant_colour_of_texture_with_evidence(t.view(), no_palette);
        expect_as_decoded(counted, with_evidence, rgba);
      }
    }
  }
}

// Images larger than the direct kernels count in one go (2^18 - 16 pixels, whose counts per
// table fit 16 bits): one colour throughout, where a count that wrapped would lose to a second
// colour, and random pixels.
TEST_P(DominantColourOfTexture, LargeDirectImagesMatchDecodingFirst) {
  constexpr std::int32_t kWidth = 700, kHeight = 400;
  constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
  std::mt19937_64 random(17);
  for (const auto& [format, bytes_per_pixel] : {std::pair<std::uint32_t, std::size_t>{20, 3}, {21, 4}, {243, 3}}) {
    for (const bool flat : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << (flat ? " flat" : " random"));
      dat::Bytes data(kPixels * bytes_per_pixel);
      for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = flat ? (i % bytes_per_pixel == 3 ? 255 : 0x9C) : static_cast<std::uint8_t>(random());
      }
      if (flat) {
        // A second colour in fewer pixels than the first has beyond 2^16 per table.
        for (std::size_t i = 0; i < 1000 * bytes_per_pixel; ++i) data[i] = i % bytes_per_pixel == 3 ? 255 : 0x21;
      }
      const dat::Texture t = texture(format, kWidth, kHeight, data);
      const auto rgba = t.to_rgba8(no_palette);
      ASSERT_TRUE(rgba.has_value());
      EXPECT_EQ(dominant_colour_of_texture(t, no_palette), reference_dominant(*rgba));
      EXPECT_EQ(dominant_colour_of_texture_with_evidence(t, no_palette), reference_evidence(*rgba));
    }
  }
}

struct UsageCase {
  std::string name;
  dat::Bytes indices;
  std::size_t bytes_per_index;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> expected;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CountIndexUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CountIndexUsage, ListsEachIndexInUseAscending) {
  EXPECT_EQ(count_index_usage(GetParam().indices, GetParam().bytes_per_index).counts, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountIndexUsage,
    testing::ValuesIn(std::vector<UsageCase>{
        {"NoIndices", {}, 1, {}},
        {"P8", {3, 1, 3, 255, 1, 3}, 1, {{1, 2}, {3, 3}, {255, 1}}},
        {"P8Zero", {0, 0}, 1, {{0, 2}}},
        {"Index16LittleEndian", {0x34, 0x12, 0x01, 0x00, 0x34, 0x12, 0xFF, 0xFF}, 2,
         {{1, 1}, {0x1234, 2}, {0xFFFF, 1}}},
        {"Index16AcrossTheRange", {0x40, 0x00, 0x3F, 0x00, 0x00, 0x10, 0xC0, 0xFF}, 2,
         {{0x3F, 1}, {0x40, 1}, {0x1000, 1}, {0xFFC0, 1}}},
        {"Index16StrayByteIgnored", {5, 0, 7}, 2, {{5, 1}}},
        {"Index16OneByte", {9}, 2, {}},
    }),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// The usage, combined with any palette, gives what decoding with that palette gives, errors
// included: P8 and Index16 images up to 300 x 300 with indices from all over the 16-bit
// range, palettes that are empty, short or long, alphas either side of 128, and indices
// beyond the palette now and then.
TEST(CountIndexUsage, WithAPaletteMatchesDecodingFirst) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool wide = round % 2 == 1;
    const std::size_t side = round % 10 == 0 ? 300 : random() % 40;
    const std::size_t pixels = side * side;
    const std::size_t entries = round % 7 == 0 ? 0 : wide && round % 3 == 0 ? 65536 : random() % 300;
    std::vector<std::uint32_t> colours(entries);
    for (std::uint32_t& c : colours) {
      const std::uint32_t alphas[] = {0, 127, 128, 255, static_cast<std::uint32_t>(random() & 0xFF)};
      c = (alphas[random() % 5] << 24) | static_cast<std::uint32_t>(random() & 0xF0F0F0);
    }
    // A handful of indices in use, spread over what the palette holds; one beyond it now and then.
    const std::size_t limit = wide ? 65536 : 256;
    std::vector<std::size_t> in_use(1 + random() % 12);
    for (std::size_t& index : in_use) index = random() % std::max<std::size_t>(std::min(entries, limit), 1);
    if (random() % 4 == 0) in_use.push_back(std::min(entries, limit - 1) + random() % 2);
    dat::Bytes data;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::size_t index = in_use[random() % in_use.size()] % limit;
      data.push_back(static_cast<std::uint8_t>(index));
      if (wide) data.push_back(static_cast<std::uint8_t>(index >> 8));
    }
    const dat::Palette palette{0x04000001, colours};
    dat::Texture t = texture(wide ? 101 : 41, static_cast<std::int32_t>(side), static_cast<std::int32_t>(side), data);
    t.default_palette_id = palette.id;

    const IndexUsage usage = count_index_usage(data, wide ? 2 : 1);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < usage.counts.size(); ++i) {
      EXPECT_GT(usage.counts[i].second, 0u);
      if (i > 0) {
        EXPECT_LT(usage.counts[i - 1].first, usage.counts[i].first);
      }
      total += usage.counts[i].second;
    }
    EXPECT_EQ(total, pixels);

    const auto counted = dominant_colour(usage, palette);
    const auto with_evidence = dominant_colour_with_evidence(usage, palette);
    const auto rgba = t.to_rgba8([&](std::uint32_t) -> std::expected<dat::Palette, std::string> { return palette; });
    expect_as_decoded(counted, with_evidence, rgba);
  }
}

// Refusals come from the same checks in the same order, and other kinds go through to_rgba8.
TEST_P(DominantColourOfTexture, FailsAsToRgba8Fails) {
  const dat::Bytes opaque_red = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  struct Case {
    std::string name;
    dat::Texture texture;
  };
  const Case cases[] = {
      {"Dxt1MinusOneByTwoOverflows", texture(kDxtFormats[0], -1, 2, {})},
      {"Dxt3MinusOneByOneTooLarge", texture(kDxtFormats[1], -1, 1, {})},
      {"Dxt5OneRowOverTheLimit", texture(kDxtFormats[2], 16384, 16385, {})},
      {"Dxt1MinusOneByZeroIsEmpty", texture(kDxtFormats[0], -1, 0, opaque_red)},
      {"Dxt1OneBlock", texture(kDxtFormats[0], 4, 4, opaque_red)},
      {"R5G6B5Unsupported", texture(23, 1, 1, {0, 0})},
      {"R5G6B5MinusOneByMinusTwoOverflows", texture(23, -1, -2, {})},
      {"R8G8B8", texture(20, 2, 1, {1, 2, 3, 4, 5, 6})},
      {"R8G8B8Short", texture(20, 2, 1, {1, 2, 3, 4, 5})},
      {"R8G8B8MinusOneByMinusTwoOverflows", texture(20, -1, -2, {})},
      {"R8G8B8MinusOneByOneIsShort", texture(20, -1, 1, {1, 2, 3})},
      {"R8G8B8MinusOneByZeroIsEmpty", texture(20, -1, 0, {1, 2, 3})},
      {"A8R8G8B8BytesNeededPastTwoToThe64", texture(21, 0x40000000, 0x40000000, {1, 2, 3, 4})},
      {"A8MinusOneByOneIsShort", texture(28, -1, 1, {200})},
      {"A8ZeroByMinusOneIsEmpty", texture(28, 0, -1, {200})},
      {"LscapeAlphaShort", texture(244, 3, 1, {1, 2})},
      {"LscapeR8G8B8Short", texture(243, 1, 1, {1, 2})},
      {"P8AsksForItsPalette", [] {
         dat::Texture t = texture(41, 1, 1, {0});
         t.default_palette_id = 0x04000001;
         return t;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rgba = c.texture.to_rgba8(no_palette);
    const auto counted = dominant_colour_of_texture(c.texture, no_palette);
    ASSERT_EQ(counted.has_value(), rgba.has_value());
    if (rgba) {
      EXPECT_EQ(*counted, dominant_colour(*rgba));
    } else {
      EXPECT_EQ(counted.error().debug(), rgba.error().debug());
    }
  }
}

}  // namespace
}  // namespace huemark
