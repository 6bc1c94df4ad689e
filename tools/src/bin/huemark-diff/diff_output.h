#pragma once

#include <string>
#include <string_view>

#include "surface_colours/colour_map_comparison.h"

namespace huemark {

// "4 added, 2 removed, 7 changed, 111 unchanged"
[[nodiscard]] std::string summary_line(const ColourMapComparison& comparison);

// For people: the summary line, then one aligned line per difference, changed surfaces first
// (the largest move first), then added and removed ones, each line ending in a line feed:
//
//   changed  0x08000005  #bfbf00  191, 191, 0    ->  #0000bf  0, 0, 191      ΔE 189.2
//   added    0x0800007C                              #123456  18, 52, 86
//   removed  0x08000003  #808080  128, 128, 128
[[nodiscard]] std::string listing_text(const ColourMapComparison& comparison);

// For machines: one JSON object per difference and line (JSON Lines), in the same order, with
// "id" ("0x" and 8 upper-case hex digits), "change" ("changed", "added" or "removed"),
// "before" and/or "after" ([r, g, b]) and for changed ones "delta_e" with four decimals:
//
//   {"id":"0x08000005","change":"changed","before":[191,191,0],"after":[0,0,191],"delta_e":189.2208}
[[nodiscard]] std::string listing_json(const ColourMapComparison& comparison);

// Whether the listing holds anything: the exit status is 1 then, as diff's is.
[[nodiscard]] bool lists_anything(const ColourMapComparison& comparison);

// "huemark-diff: <what>: <problem>", for a map that cannot be read or an output that cannot
// be written.
[[nodiscard]] std::string trouble_line(std::string_view what, std::string_view problem);

}  // namespace huemark
