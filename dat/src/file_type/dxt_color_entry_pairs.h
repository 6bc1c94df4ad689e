#pragma once

// The colour tables of many DXT colour blocks at once, for code that looks at many blocks'
// tables and at none of their texels (a count by colour). The arithmetic is that of
// decode_color_block in dxt_block.h, done in the 16-bit lanes of a vector of any width
// (utils/vector_lanes.h); dxt_color_entry_pairs_test.cpp holds the two to each other.
//
// Lanes come in pairs, one pair per block, as a block stores its endpoints: lane 2j holds
// block j's colour 0 and lane 2j + 1 its colour 1. Table entries come out the same way, two
// vectors of pairs: entries 0 and 1, then entries 2 and 3. Entry 2 mixes two parts of colour 0
// with one of colour 1 and entry 3 the other way round, so one vector of sums serves both
// lanes of a pair.

#include <cstdint>

#include "file_type/dxt_block.h"
#include "utils/vector_lanes.h"

namespace dat::dxt {

// One vector of pairs of table entries, per channel, each entry's value in 0 to 255.
template <class V>
struct ColorEntryPairs {
  V r, g, b;
};

template <class V>
struct ColorTablePairs {
  ColorEntryPairs<V> first;   // entries 0 and 1: the two endpoints
  ColorEntryPairs<V> second;  // entries 2 and 3
  V transparent;              // all ones in lane 2j + 1 where block j's entry 3 is DXT1's transparent black
};

namespace detail {

// expand5 and expand6 of dxt_block.h: t = 255 * v + 16 (or + 32), then (t + (t >> 5)) >> 5 (or
// >> 6). t stays below 2^14, so 16-bit lanes hold every step.
template <class V>
[[nodiscard, gnu::always_inline]] inline V expand5_lanes(V v) noexcept {
  const V t = v * 255 + 16;
  return (t + (t >> 5)) >> 5;
}
template <class V>
[[nodiscard, gnu::always_inline]] inline V expand6_lanes(V v) noexcept {
  const V t = v * 255 + 32;
  return (t + (t >> 6)) >> 6;
}

// Entries 2 and 3 of one channel from its endpoints `ends` (colour 0 and colour 1 of each pair);
// `four` is all ones in both lanes of the pairs that take the four-colour table, `even` in
// every even lane.
template <class V>
[[nodiscard, gnu::always_inline]] inline V mixed_entries(V ends, V four, V even) noexcept {
  const V sum = ends + lanes::swap_pairs(ends);  // C0 + C1 in both lanes
  // 2/3*C0 + 1/3*C1 in the even lane and 1/3*C0 + 2/3*C1 in the odd one, truncated; or
  // 1/2*C0 + 1/2*C1 and black.
  const V thirds = (sum + ends) / 3;
  const V half_and_black = (sum >> 1) & even;
  return lanes::select(four, thirds, half_and_black);
}

}  // namespace detail

// The tables of the blocks whose endpoints `ends` holds in pairs, raw 5:6:5 values.
template <class L>
[[nodiscard, gnu::always_inline]] inline ColorTablePairs<typename L::U16> decode_color_table_pairs(typename L::U16 ends,
                                                                               ColorRule rule) noexcept {
  using V = typename L::U16;
  using W = typename L::U32;
  const V even = reinterpret_cast<V>(lanes::splat<W>(0xFFFFu));
  // DXT1's mode choice on the raw values, colour 0 > colour 1, read off in each even lane and
  // copied to its odd one.
  V four = ~V{};
  if (rule == ColorRule::Dxt1) {
    const W first_greater = reinterpret_cast<W>(V(ends > lanes::swap_pairs(ends))) & 0xFFFFu;
    four = reinterpret_cast<V>(first_greater | (first_greater << 16));
  }
  // Stored 5:6:5: red in bits 11 to 15, green in bits 5 to 10, blue in bits 0 to 4.
  const V r = detail::expand5_lanes(V(ends >> 11));
  const V g = detail::expand6_lanes(V((ends >> 5) & 0x3F));
  const V b = detail::expand5_lanes(V(ends & 0x1F));
  ColorTablePairs<V> out;
  out.first = {r, g, b};
  out.second = {detail::mixed_entries(r, four, even), detail::mixed_entries(g, four, even),
                detail::mixed_entries(b, four, even)};
  out.transparent = ~four & ~even;
  return out;
}

}  // namespace dat::dxt
