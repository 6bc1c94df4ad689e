/*
 * Tests compare_colour_maps on small hand-built maps. The cases cover every kind of difference in
 * both directions, empty and identical maps, and thresholds placed around the exact size of one
 * small move. Expected moves come from delta_e itself, so these tests check the walk, the sorting
 * and the threshold, not the colour arithmetic.
 */
#include "surface_colours/colour_map_comparison.h"

#include <gtest/gtest.h>

#include <cmath>

#include "surface_colours/colour_difference.h"

namespace huemark {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey{128, 128, 128};
// Two blue units away from kGrey. This is the smallest move in these tests, and it provides both
// the equal-move tie and the threshold edge.
constexpr Rgb kGreyish{128, 128, 130};
constexpr Rgb kBlue{0, 0, 200};

// Every kind of difference at once, with two equal moves whose ids break the tie, and ids
// that interleave so that the walk has to step through both maps unevenly.
TEST(CompareColourMaps, SortsChangedByMoveThenIdAndTheRestById) {
  // Traced against `after`: ids 1, 2, 5 and A change colour, 7 keeps it, 3 and 9 appear here only,
  // and 0, 4 and 8 appear in `after` only.
  const ColourMap before{
      {0x08000001, kBlack}, {0x08000002, kGrey}, {0x08000003, kWhite}, {0x08000005, kGrey},
      {0x08000007, kBlack}, {0x08000009, kGrey}, {0x0800000A, kBlack},
  };
  const ColourMap after{
      {0x08000000, kWhite},   {0x08000001, kBlue},  {0x08000002, kGreyish}, {0x08000004, kGrey},
      {0x08000005, kGreyish}, {0x08000007, kBlack}, {0x08000008, kBlack},   {0x0800000A, kWhite},
  };
  const ColourMapComparison comparison = compare_colour_maps(before, after);
  // The two grey moves are equal, so their ids decide the order: 0x08000002 comes before
  // 0x08000005.
  const std::vector<ChangedSurface> changed{
      {0x08000001, kBlack, kBlue, delta_e(kBlack, kBlue)},
      {0x0800000A, kBlack, kWhite, delta_e(kBlack, kWhite)},
      {0x08000002, kGrey, kGreyish, delta_e(kGrey, kGreyish)},
      {0x08000005, kGrey, kGreyish, delta_e(kGrey, kGreyish)},
  };
  EXPECT_EQ(comparison.changed, changed);
  EXPECT_EQ(comparison.added,
            (std::vector<SurfaceColour>{{0x08000000, kWhite}, {0x08000004, kGrey}, {0x08000008, kBlack}}));
  EXPECT_EQ(comparison.removed, (std::vector<SurfaceColour>{{0x08000003, kWhite}, {0x08000009, kGrey}}));
  // Only 0x08000007 is in both maps with the same colour.
  EXPECT_EQ(comparison.unchanged, 1u);

  // The other way round, added and removed trade places and every move is the same size.
  const ColourMapComparison back = compare_colour_maps(after, before);
  EXPECT_EQ(back.added, comparison.removed);
  EXPECT_EQ(back.removed, comparison.added);
  ASSERT_EQ(back.changed.size(), changed.size());
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_EQ(back.changed[i].id, changed[i].id);
    EXPECT_EQ(back.changed[i].delta_e, changed[i].delta_e);
  }
}

// Comparing a map with itself counts every entry as unchanged. Against an empty map, every entry
// is added or removed.
TEST(CompareColourMaps, EmptyAndEqualMapsListNothing) {
  const ColourMap map{{0x08000001, kBlack}, {0x08000002, kWhite}};
  const ColourMapComparison same = compare_colour_maps(map, map);
  EXPECT_TRUE(same.changed.empty() && same.added.empty() && same.removed.empty());
  EXPECT_EQ(same.unchanged, 2u);
  const ColourMapComparison none = compare_colour_maps({}, {});
  EXPECT_TRUE(none.changed.empty() && none.added.empty() && none.removed.empty());
  EXPECT_EQ(none.unchanged, 0u);
  EXPECT_EQ(compare_colour_maps({}, map).added.size(), 2u);
  EXPECT_EQ(compare_colour_maps(map, {}).removed.size(), 2u);
}

// A move of exactly the threshold is listed; a smaller one counts as unchanged. Added and
// removed surfaces are listed whatever the threshold.
TEST(CompareColourMaps, MovesBelowTheThresholdCountAsUnchanged) {
  // 0x08000004 keeps kGrey, so unchanged is at least 1 in every case below. 0x08000003 is only
  // removed and 0x08000005 only added.
  const ColourMap before{{0x08000001, kGrey}, {0x08000002, kBlack}, {0x08000003, kWhite}, {0x08000004, kGrey}};
  const ColourMap after{{0x08000001, kGreyish}, {0x08000002, kBlue}, {0x08000004, kGrey}, {0x08000005, kGrey}};
  const double small = delta_e(kGrey, kGreyish);
  struct Case {
    double threshold;
    std::vector<std::uint32_t> changed;
    std::size_t unchanged;
  };
  // The grey move is listed at a threshold of exactly `small`, since the test is strictly less
  // than. It drops out one double above that. The blue move survives a threshold equal to its own
  // size, and 1000 hides both.
  const Case cases[] = {
      {0.0, {0x08000002, 0x08000001}, 1},
      {small, {0x08000002, 0x08000001}, 1},
      {std::nextafter(small, 1000.0), {0x08000002}, 2},
      {delta_e(kBlack, kBlue), {0x08000002}, 2},
      {1000.0, {}, 3},
  };
  for (const Case& c : cases) {
    const ColourMapComparison comparison = compare_colour_maps(before, after, c.threshold);
    std::vector<std::uint32_t> ids;
    for (const ChangedSurface& surface : comparison.changed) ids.push_back(surface.id);
    EXPECT_EQ(ids, c.changed) << c.threshold;
    EXPECT_EQ(comparison.unchanged, c.unchanged) << c.threshold;
    // Added and removed come out the same at every threshold, because the threshold applies only
    // to surfaces present in both maps.
    EXPECT_EQ(comparison.added, (std::vector<SurfaceColour>{{0x08000005, kGrey}})) << c.threshold;
    EXPECT_EQ(comparison.removed, (std::vector<SurfaceColour>{{0x08000003, kWhite}})) << c.threshold;
  }
}

}  // namespace
}  // namespace huemark
