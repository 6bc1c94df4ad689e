/*
 * Tests SurfaceResolver against small archives written to a temporary file. Each surface's
 * resolution is flattened to one line of text and compared, and the work counters show how often
 * each SurfaceTexture, texture and palette was decoded. Fixed cases cover a texture shared across
 * palettes, a direct-colour texture, and failures shared across batches. A seeded random case
 * compares every surface with plain_resolution.
 */
#include "surface_colours/surface_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_writer.h"
#include "plain_resolution.h"
#include "record_writer.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;
using dat::Bytes;
using dat::testing::ArchiveBuilder;
using namespace dat::testing::format_id;

// What one surface came to, in the form plain_resolution gives it.
struct Outcome {
  // Holds one line per surface, compared as a whole string so that a mismatch prints both sides.
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// Lets gtest print an Outcome in its failure messages.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) { return out << outcome.text; }

// A failure prints as its step key and error text, such as "decode_surface_texture: SurfaceTexture
// has no mips". A colour prints as "solid [r, g, b]" or "textured [r, g, b]".
Outcome outcome_of(const SurfaceResolution& r) {
  if (!r.result) return {fmt::format("{}: {}", step_key(r.result.error().step), error_text(*r.result.error().error))};
  const Rgb& c = r.result->colour;
  return {fmt::format("{} [{}, {}, {}]", r.result->source == ColourSource::Solid ? "solid" : "textured", c.r, c.g, c.b)};
}

class SurfaceResolverTest : public ::testing::Test {
 protected:
  // Deletes the archive file that the test wrote.
  void TearDown() override { fs::remove(path_); }

  std::optional<dat::DatDatabase> open(const ArchiveBuilder& builder) {
    // The file is named after the running test, so no two tests share a file.
    path_ = fs::path(::testing::TempDir()) /
            (std::string("resolver_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat");
    EXPECT_TRUE(builder.write_file(path_).has_value());
    auto db = dat::DatDatabase::open(path_);
    EXPECT_TRUE(db.has_value());
    if (!db) return std::nullopt;
    return std::move(*db);
  }

  // Resolves one batch, checking that callbacks arrive in id order and that each id gets exactly
  // one.
  static std::vector<Outcome> resolve_all(SurfaceResolver& resolver, const std::vector<std::uint32_t>& ids) {
    std::vector<Outcome> outcomes;
    resolver.resolve(ids, [&](const SurfaceResolution& r) {
      EXPECT_EQ(r.id, ids[outcomes.size()]);
      outcomes.push_back(outcome_of(r));
    });
    EXPECT_EQ(outcomes.size(), ids.size());
    return outcomes;
  }

  fs::path path_;
};

// One P8 texture, three surfaces: its own palette, and two palettes of their own. Each gets
// its own colour, while the texture is read and counted once.
TEST_F(SurfaceResolverTest, SharedTextureTakesEachSurfacesPalette) {
  using namespace dat::testing;
  ArchiveBuilder builder({.block_size = 64});
  builder.add_file(0x04000001, palette(0x04000001, {0xFFFF0000, 0xFF00FF00}));
  builder.add_file(0x04000002, palette(0x04000002, {0xFF0000FF, 0xFF0000FF}));
  builder.add_file(0x04000003, palette(0x04000003, {0x00000000, 0xFF808080}));
  builder.add_file(0x05000001, surface_texture(0x05000001, {0x06000001}));
  // A 3 by 1 P8 texture with indices 0, 0, 1 and default palette 0x04000001. Index 0 occurs twice,
  // so it dominates.
  builder.add_file(0x06000001, texture(0x06000001, 3, 1, kP8, Bytes{0, 0, 1}, 0x04000001));
  builder.add_file(0x08000001, textured_surface(0x05000001, 0));
  builder.add_file(0x08000002, textured_surface(0x05000001, 0x04000002));
  builder.add_file(0x08000003, textured_surface(0x05000001, 0x04000003));
  builder.add_file(0x08000004, textured_surface(0x05000001, 0x04000002));
  auto db = open(builder);
  ASSERT_TRUE(db);
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
  // Surface 1 names no palette and takes the default, whose index 0 is red 0xFFFF0000. Surface 2's
  // palette is blue at both indices.
  EXPECT_EQ(resolve_all(resolver, {0x08000001, 0x08000002, 0x08000003, 0x08000004}),
            (std::vector<Outcome>{{"textured [255, 0, 0]"},
                                  {"textured [0, 0, 255]"},
                                  {"textured [128, 128, 128]"},  // index 0 is transparent there
                                  {"textured [0, 0, 255]"}}));
  EXPECT_EQ(resolver.work().textures, 1u);
  EXPECT_EQ(resolver.work().palettes, 3u);
  // Surface 4 repeats surface 2's texture and palette pair, so only three combinations are
  // computed for four surfaces.
  EXPECT_EQ(resolver.work().palettised_colours, 3u);
}

// A direct-colour texture never takes a palette: surfaces naming different palettes (one
// that does not exist) share its one decode.
TEST_F(SurfaceResolverTest, DirectColourTextureIsDecodedOnce) {
  using namespace dat::testing;
  ArchiveBuilder builder({.block_size = 64});
  builder.add_file(0x05000001, surface_texture(0x05000001, {0x06000001}));
  // The expected [30, 20, 10] shows these bytes being read as blue 10, green 20, red 30 and alpha
  // 255.
  builder.add_file(0x06000001, texture(0x06000001, 1, 1, kA8R8G8B8, Bytes{10, 20, 30, 255}));
  // Palettes 0x04000000 to 0x04000004 are never added. The direct-colour texture never asks for
  // them, so the palette count stays 0.
  for (std::uint32_t i = 0; i < 5; ++i) builder.add_file(0x08000001 + i, textured_surface(0x05000001, 0x04000000 + i));
  auto db = open(builder);
  ASSERT_TRUE(db);
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
  const std::vector<Outcome> outcomes =
      resolve_all(resolver, {0x08000001, 0x08000002, 0x08000003, 0x08000004, 0x08000005});
  EXPECT_EQ(outcomes, std::vector<Outcome>(5, {"textured [30, 20, 10]"}));
  EXPECT_EQ(resolver.work().surface_textures, 1u);
  EXPECT_EQ(resolver.work().textures, 1u);
  EXPECT_EQ(resolver.work().palettes, 0u);
}

// A failing texture (and a failing SurfaceTexture) shared by several surfaces fails each of
// them, with the same error, also in a later batch.
TEST_F(SurfaceResolverTest, SharedFailureCountsOncePerSurface) {
  using namespace dat::testing;
  ArchiveBuilder builder({.block_size = 64});
  builder.add_file(0x05000001, surface_texture(0x05000001, {0x06000001}));
  // This record decodes, but R5G6B5 pixels are unsupported, so the surfaces fail at the Pixels
  // step.
  builder.add_file(0x06000001, texture(0x06000001, 1, 1, kR5G6B5, Bytes{0, 0}));
  // A SurfaceTexture with no mips fails at decode_surface_texture.
  builder.add_file(0x05000002, surface_texture(0x05000002, {}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    builder.add_file(0x08000001 + i, textured_surface(0x05000001, 0));
    builder.add_file(0x08000011 + i, textured_surface(0x05000002, 0));
  }
  auto db = open(builder);
  ASSERT_TRUE(db);
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
  const Outcome pixels{"pixels: unsupported pixel format: R5G6B5"};
  const Outcome no_mips{"decode_surface_texture: SurfaceTexture has no mips"};
  EXPECT_EQ(resolve_all(resolver, {0x08000001, 0x08000011, 0x08000002}), (std::vector<Outcome>{pixels, no_mips, pixels}));
  // The second batch is answered from memos, so the counts below stay at one texture and two
  // SurfaceTextures.
  EXPECT_EQ(resolve_all(resolver, {0x08000012, 0x08000003, 0x08000013}),
            (std::vector<Outcome>{no_mips, pixels, no_mips}));
  EXPECT_EQ(resolver.work().textures, 1u);
  EXPECT_EQ(resolver.work().surface_textures, 2u);
}

// Random archives of surfaces sharing SurfaceTextures, textures and palettes in every
// format, with palettes of their own or none, and damage of every kind, resolved in random
// batches: every surface comes to what the plain resolution gives it.
TEST_F(SurfaceResolverTest, MemosGiveWhatThePlainResolutionGives) {
  using namespace dat::testing;
  // Fixed seeds keep each archive reproducible, and SCOPED_TRACE names the seed in failures.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    ArchiveBuilder builder({.block_size = 64, .max_entries_per_node = 7, .placement = Placement::scatter(seed)});
    // Palettes 0x04000000..7, some short, one that is no palette; 0x04000009 is missing.
    for (std::uint32_t p = 0; p < 8; ++p) {
      std::vector<std::uint32_t> colours(1 + below(6));
      // About one colour in three keeps its random top bit, and the rest have it forced on.
      for (std::uint32_t& c : colours) c = static_cast<std::uint32_t>(random()) | (below(3) == 0 ? 0 : 0x80000000u);
      builder.add_file(0x04000000 + p, palette(0x04000000 + p, colours), {.compressed = below(4) == 0});
    }
    builder.add_file(0x04000008, Bytes{1, 2, 3});
    // Textures in every kind, some damaged.
    const std::uint32_t kinds[] = {kP8, kIndex16, kA8R8G8B8, kR8G8B8, kA8, kDxt1, kDxt5, kR5G6B5};
    for (std::uint32_t t = 0; t < 12; ++t) {
      const std::uint32_t kind = kinds[below(8)];
      const std::int32_t width = static_cast<std::int32_t>(1 + below(9));
      const std::int32_t height = static_cast<std::int32_t>(1 + below(9));
      const std::size_t bytes_per_pixel = kind == kP8 || kind == kA8 ? 1 : kind == kIndex16 ? 2 : 4;
      // One texture in six is a byte short: a 3 by 2 P8 texture gets 5 bytes instead of 6.
      Bytes pixels(static_cast<std::size_t>(width * height) * bytes_per_pixel - (below(6) == 0 ? 1 : 0));
      // Index values 0 to 6 reach past palettes with fewer colours. For Index16, every odd byte is
      // also zeroed.
      for (auto& byte : pixels) byte = static_cast<std::uint8_t>(kind == kP8 || kind == kIndex16 ? below(7) : random());
      if (kind == kIndex16) {
        for (std::size_t i = 1; i < pixels.size(); i += 2) pixels[i] = 0;
      }
      const bool palettised = kind == kP8 || kind == kIndex16;
      // Default palettes range over 0x04000000 to 0x04000009, which includes the file that is no
      // palette and the missing one.
      const std::optional<std::uint32_t> default_palette =
          palettised ? std::optional(0x04000000 + below(10)) : std::nullopt;
      Bytes record = texture(0x06000000 + t, width, height, kind, pixels, default_palette);
      // One record in ten is cut in half.
      if (below(10) == 0) record.resize(record.size() / 2);
      builder.add_file(0x06000000 + t, std::move(record), {.compressed = below(5) == 0});
    }
    // SurfaceTextures naming those textures (0x0600000C and up do not exist), some empty.
    for (std::uint32_t m = 0; m < 8; ++m) {
      std::vector<std::uint32_t> mips;
      // Each SurfaceTexture gets zero to two mips, naming textures 0x06000000 to 0x0600000D.
      for (std::uint32_t k = below(3); k > 0; --k) mips.push_back(0x06000000 + below(14));
      builder.add_file(0x05000000 + m, surface_texture(0x05000000 + m, mips));
    }
    // Surfaces: solid, textured with or without a palette of their own, damaged.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t s = 0; s < 60; ++s) {
      const std::uint32_t id = 0x08000000 + s;
      ids.push_back(id);
      const std::uint32_t pick = below(10);
      // One surface in ten is solid and one is 0 to 19 zero bytes. The rest are textured, naming
      // SurfaceTextures 0x05000000 to 0x05000008, and the last of those does not exist.
      if (pick == 0) {
        builder.add_file(id, solid_surface(static_cast<std::uint32_t>(random())));
      } else if (pick == 1) {
        builder.add_file(id, Bytes(below(20), 0));
      } else {
        // Half name no palette of their own, and the rest pick among the same ten palette ids.
        const std::uint32_t surface_palette = below(2) == 0 ? 0 : 0x04000000 + below(10);
        builder.add_file(id, textured_surface(0x05000000 + below(9), surface_palette));
      }
    }
    ids.push_back(0x08000999);  // no such surface
    auto db = open(builder);
    ASSERT_TRUE(db);

    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<Outcome> want;
    // The expected outcomes come from plain_resolution and are computed before the resolver
    // exists.
    for (const std::uint32_t id : ids) want.push_back({huemark::testing::plain_resolution(*db, id)});
    dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
    std::vector<Outcome> got;
    // Random batch sizes from 1 to 20 spread shared records across calls, so memos filled in one
    // batch must answer later ones.
    for (std::size_t from = 0; from < ids.size();) {
      const std::size_t count = std::min<std::size_t>(1 + below(20), ids.size() - from);
      const std::vector<std::uint32_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                             ids.begin() + static_cast<std::ptrdiff_t>(from + count));
      for (Outcome& outcome : resolve_all(resolver, batch)) got.push_back(std::move(outcome));
      from += count;
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace huemark
