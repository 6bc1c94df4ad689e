/*
 * Checks huemark-diff's output functions against one fixed comparison holding every kind of
 * difference. Both listings are compared byte for byte, so the expected strings fix the column
 * widths and the rounding of ΔE. The summary and trouble lines are checked directly, and
 * lists_anything is tried on empty, unchanged-only and single-difference comparisons.
 */
#include "huemark-diff/diff_output.h"

#include <gtest/gtest.h>

namespace huemark {
namespace {

// One of each kind of line, with the widest and narrowest colours and moves of one, two and
// three digits before the point.
ColourMapComparison every_kind() {
  ColourMapComparison comparison;
  // The moves have three, two and one digits before the point, so the expected text shows ΔE
  // right-aligned in five characters: "189.2", " 10.0", "  4.1".
  comparison.changed = {
      {0x08000005, {191, 191, 0}, {0, 0, 191}, 189.22079444},
      {0x0800005D, {255, 255, 255}, {0, 0, 0}, 10.04},
      {0x08000070, {172, 162, 152}, {183, 173, 163}, 4.0970928577},
  };
  // White gives the widest colour text, 255, 255, 255, which the added line's columns must still
  // fit.
  comparison.added = {{0x0800007C, {18, 52, 86}}, {0x08FFFFFF, {255, 255, 255}}};
  comparison.removed = {{0x08000003, {128, 128, 128}}};
  comparison.unchanged = 111;
  return comparison;
}

TEST(DiffOutput, TextIsTheSummaryThenOneAlignedLinePerDifference) {
  EXPECT_EQ(listing_text(every_kind()),
            "2 added, 1 removed, 3 changed, 111 unchanged\n"
            "changed  0x08000005  #bfbf00  191, 191, 0    ->  #0000bf  0, 0, 191      ΔE 189.2\n"
            "changed  0x0800005D  #ffffff  255, 255, 255  ->  #000000  0, 0, 0        ΔE  10.0\n"
            "changed  0x08000070  #aca298  172, 162, 152  ->  #b7ada3  183, 173, 163  ΔE   4.1\n"
            "added    0x0800007C                              #123456  18, 52, 86\n"
            "added    0x08FFFFFF                              #ffffff  255, 255, 255\n"
            "removed  0x08000003  #808080  128, 128, 128\n");
  // An empty comparison still prints its summary line as text, but its JSON listing below is
  // empty: the summary is not part of the JSON output.
  EXPECT_EQ(listing_text({}), "0 added, 0 removed, 0 changed, 0 unchanged\n");
}

TEST(DiffOutput, JsonIsOneObjectPerDifferenceAndLine) {
  EXPECT_EQ(listing_json(every_kind()),
            R"({"id":"0x08000005","change":"changed","before":[191,191,0],"after":[0,0,191],"delta_e":189.2208})"
            "\n"
            R"({"id":"0x0800005D","change":"changed","before":[255,255,255],"after":[0,0,0],"delta_e":10.0400})"
            "\n"
            R"({"id":"0x08000070","change":"changed","before":[172,162,152],"after":[183,173,163],"delta_e":4.0971})"
            "\n"
            R"({"id":"0x0800007C","change":"added","after":[18,52,86]})"
            "\n"
            R"({"id":"0x08FFFFFF","change":"added","after":[255,255,255]})"
            "\n"
            R"({"id":"0x08000003","change":"removed","before":[128,128,128]})"
            "\n");
  EXPECT_EQ(listing_json({}), "");
}

TEST(DiffOutput, SummaryTroubleAndWhetherAnythingIsListed) {
  EXPECT_EQ(summary_line(every_kind()), "2 added, 1 removed, 3 changed, 111 unchanged");
  EXPECT_EQ(trouble_line("old.json", "No such file or directory (os error 2)"),
            "huemark-diff: old.json: No such file or directory (os error 2)");

  EXPECT_TRUE(lists_anything(every_kind()));
  ColourMapComparison only_unchanged;
  only_unchanged.unchanged = 5;
  EXPECT_FALSE(lists_anything(only_unchanged));
  // Each pass puts one difference of one kind into an otherwise empty comparison, so each list on
  // its own must make lists_anything true; the streamed kind tells which one failed.
  for (int kind = 0; kind < 3; ++kind) {
    ColourMapComparison one;
    if (kind == 0) one.changed.push_back({0x08000001, {}, {1, 1, 1}, 0.3});
    if (kind == 1) one.added.push_back({0x08000001, {}});
    if (kind == 2) one.removed.push_back({0x08000001, {}});
    EXPECT_TRUE(lists_anything(one)) << kind;
  }
}

}  // namespace
}  // namespace huemark
