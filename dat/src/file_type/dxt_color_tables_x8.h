#pragma once

// The colour tables of eight DXT colour blocks at once, for code that looks at many blocks'
// tables and at none of their texels (a count by colour). The arithmetic is that of
// decode_color_block in dxt_block.h, done lane by lane in SSE2's eight 16-bit lanes, lane j
// for block j; dxt_color_tables_x8_test.cpp holds the two to each other. SSE2 is part of
// every x86-64 processor, so this needs nothing chosen at run time.

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file_type/dxt_block.h"

namespace dat::dxt {

// Raw 5:6:5 colour 0 and colour 1 of eight blocks, lane j for block j.
struct EndpointsX8 {
  __m128i c0;
  __m128i c1;
};

// The endpoints of eight consecutive colour blocks: block j's colour half is the 8 bytes at
// `first + j * stride` (stride 8 for DXT1, 16 for DXT3 and DXT5 with `first` at the first
// block's byte 8). All 8 * stride bytes from `first` must be readable.
[[nodiscard]] inline EndpointsX8 load_endpoints_x8(const std::uint8_t* first, std::size_t stride) noexcept {
  // Two blocks' colour halves side by side, as 32-bit words: endpoints, indices, endpoints,
  // indices; then the endpoint words of four blocks together.
  const auto pair = [&](unsigned j) {
    __m128i a, b;
    std::memcpy(&a, first + j * stride, 8);
    std::memcpy(&b, first + (j + 1) * stride, 8);
    return _mm_unpacklo_epi64(a, b);
  };
  const auto endpoints = [&](unsigned j) {
    const __m128i low = _mm_shuffle_epi32(pair(j), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i high = _mm_shuffle_epi32(pair(j + 2), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_unpacklo_epi64(low, high);  // colour 0 | colour 1 << 16, of blocks j to j + 3
  };
  const __m128i first_four = endpoints(0);
  const __m128i last_four = endpoints(4);
  // Sign-extended 16-bit halves pack into 16-bit lanes without saturating.
  const auto low_halves = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  return EndpointsX8{_mm_packs_epi32(low_halves(first_four), low_halves(last_four)),
                     _mm_packs_epi32(_mm_srai_epi32(first_four, 16), _mm_srai_epi32(last_four, 16))};
}

// The four table entries' channels of eight blocks: r[e] lane j is entry e's red of block j.
struct ColorTablesX8 {
  __m128i r[4], g[4], b[4];
  __m128i transparent_3;  // all ones in the lanes whose entry 3 is DXT1's transparent black
};

namespace detail {

// x / 3, truncated, for 0 <= x <= 765 (3 * 255): x * 21846 / 2^16 exceeds x / 3 by x / 98304,
// less than 1 / 128, while x / 3 lies at least 1 / 3 below the next integer.
inline constexpr bool kThirdByMultiplyIsExact = [] {
  for (unsigned x = 0; x <= 765; ++x) {
    if ((x * 21846) >> 16 != x / 3) return false;
  }
  return true;
}();
static_assert(kThirdByMultiplyIsExact);

[[nodiscard]] inline __m128i third_x8(__m128i x) noexcept { return _mm_mulhi_epu16(x, _mm_set1_epi16(21846)); }

// expand5 and expand6 of dxt_block.h: t = 255 * v + 16 (or + 32), then (t + (t >> 5)) >> 5 (or
// >> 6). t stays below 2^14, so 16-bit lanes hold every step.
[[nodiscard]] inline __m128i expand5_x8(__m128i v) noexcept {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(255)), _mm_set1_epi16(16));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 5)), 5);
}
[[nodiscard]] inline __m128i expand6_x8(__m128i v) noexcept {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(255)), _mm_set1_epi16(32));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 6)), 6);
}

// One channel's four entries from its two endpoints; `four` is all ones in the lanes that
// take the four-colour table.
inline void channel_entries_x8(__m128i e0, __m128i e1, __m128i four, __m128i (&out)[4]) noexcept {
  const __m128i sum = _mm_add_epi16(e0, e1);
  out[0] = e0;
  out[1] = e1;
  // 2/3*C0 + 1/3*C1 and 1/3*C0 + 2/3*C1, truncated; or 1/2*C0 + 1/2*C1 and black.
  const __m128i two_thirds = third_x8(_mm_add_epi16(sum, e0));
  const __m128i one_third = third_x8(_mm_add_epi16(sum, e1));
  const __m128i half = _mm_srli_epi16(sum, 1);
  out[2] = _mm_or_si128(_mm_and_si128(four, two_thirds), _mm_andnot_si128(four, half));
  out[3] = _mm_and_si128(four, one_third);
}

}  // namespace detail

[[nodiscard]] inline ColorTablesX8 decode_color_tables_x8(EndpointsX8 ends, ColorRule rule) noexcept {
  using namespace detail;
  // DXT1's mode choice on the raw values, unsigned: SSE2 compares signed 16-bit lanes, so
  // both sides move down by 2^15 first.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i four = rule == ColorRule::FourColor
                           ? _mm_set1_epi16(-1)
                           : _mm_cmpgt_epi16(_mm_xor_si128(ends.c0, bias), _mm_xor_si128(ends.c1, bias));
  // Stored 5:6:5: red in bits 11 to 15, green in bits 5 to 10, blue in bits 0 to 4.
  const __m128i six_bits = _mm_set1_epi16(0x3F);
  const __m128i five_bits = _mm_set1_epi16(0x1F);
  ColorTablesX8 out;
  channel_entries_x8(expand5_x8(_mm_srli_epi16(ends.c0, 11)), expand5_x8(_mm_srli_epi16(ends.c1, 11)), four, out.r);
  channel_entries_x8(expand6_x8(_mm_and_si128(_mm_srli_epi16(ends.c0, 5), six_bits)),
                     expand6_x8(_mm_and_si128(_mm_srli_epi16(ends.c1, 5), six_bits)), four, out.g);
  channel_entries_x8(expand5_x8(_mm_and_si128(ends.c0, five_bits)), expand5_x8(_mm_and_si128(ends.c1, five_bits)),
                     four, out.b);
  out.transparent_3 = _mm_andnot_si128(four, _mm_set1_epi16(-1));
  return out;
}

}  // namespace dat::dxt
