#pragma once

// Vectors of unsigned lanes, written once for every width. The compiler turns their operators
// into SSE2 instructions at 16 bytes, and into AVX2 instructions at 32 bytes inside a function
// built for AVX2 (target("avx2")): code templated on the width and inlined into such functions
// has one copy per instruction set, from one source.
//
// A 32-byte vector passed by value travels differently into a function built for AVX2 than
// into one that is not, so a call between the two garbles it (clang refuses to compile one).
// Every function that takes or returns vectors is therefore always inlined (those here, and
// the code written on them), and a function built for AVX2 that such code calls takes its
// vectors by reference, like add_products below. The compilers note the two conventions
// wherever such a function is defined (-Wpsabi, turned off in cmake/warnings.cmake).

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace dat::lanes {

template <unsigned kBytes>
struct Lanes {
  static_assert(kBytes == 16 || kBytes == 32);
  static constexpr unsigned kSize = kBytes;
  typedef std::uint8_t U8 __attribute__((vector_size(kBytes)));
  typedef std::uint16_t U16 __attribute__((vector_size(kBytes)));
  typedef std::uint32_t U32 __attribute__((vector_size(kBytes)));
  typedef std::uint64_t U64 __attribute__((vector_size(kBytes)));
};

// The type of a vector's lanes.
template <class V>
using LaneOf = std::remove_cvref_t<decltype(std::declval<V>()[0])>;

template <class V>
inline constexpr std::size_t kLanesOf = sizeof(V) / sizeof(LaneOf<V>);

template <class V>
[[nodiscard, gnu::always_inline]] inline V load(const void* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void store(void* p, V v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// A vector with every lane `value`.
template <class V, class T>
[[nodiscard, gnu::always_inline]] inline V splat(T value) noexcept {
  return V{} + static_cast<LaneOf<V>>(value);
}

// Lane i holds i.
template <class V>
[[nodiscard, gnu::always_inline]] inline V iota() noexcept {
  V v{};
  for (unsigned i = 0; i < kLanesOf<V>; ++i) v[i] = static_cast<LaneOf<V>>(i);
  return v;
}

namespace detail {
template <class V, std::size_t... I>
[[nodiscard, gnu::always_inline]] inline V swap_pairs(V v, std::index_sequence<I...>) noexcept {
  return __builtin_shufflevector(v, v, (I ^ 1)...);
}
template <std::size_t kFirst, class V, std::size_t... I>
[[nodiscard, gnu::always_inline]] inline V every_other(V a, V b, std::index_sequence<I...>) noexcept {
  return __builtin_shufflevector(a, b, (2 * I + kFirst)...);
}
}  // namespace detail

// Lanes 2j and 2j + 1 exchanged, for every j.
template <class V>
[[nodiscard, gnu::always_inline]] inline V swap_pairs(V v) noexcept {
  return detail::swap_pairs(v, std::make_index_sequence<kLanesOf<V>>());
}

// The even lanes of a, then the even lanes of b (evens), or their odd lanes (odds): every
// other element of the two vectors read as one array.
template <class V>
[[nodiscard, gnu::always_inline]] inline V evens(V a, V b) noexcept {
  return detail::every_other<0>(a, b, std::make_index_sequence<kLanesOf<V>>());
}
template <class V>
[[nodiscard, gnu::always_inline]] inline V odds(V a, V b) noexcept {
  return detail::every_other<1>(a, b, std::make_index_sequence<kLanesOf<V>>());
}

// Lane by lane: `mask` (all ones or all zeros) ? a : b.
template <class V>
[[nodiscard, gnu::always_inline]] inline V select(V mask, V a, V b) noexcept {
  return (a & mask) | (b & ~mask);
}

// Adds to each 32-bit lane of `sum` the products of the two pairs of 16-bit halves of that
// lane of `a` and `b` (as signed numbers): SSE2's and AVX2's multiply-add, which the operators
// cannot spell.
[[gnu::always_inline]] inline void add_products(Lanes<16>::U32& sum, const Lanes<16>::U16& a,
                                                const Lanes<16>::U16& b) noexcept {
  sum += reinterpret_cast<Lanes<16>::U32>(_mm_madd_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
[[gnu::target("avx2")]] inline void add_products(Lanes<32>::U32& sum, const Lanes<32>::U16& a,
                                                 const Lanes<32>::U16& b) noexcept {
  sum += reinterpret_cast<Lanes<32>::U32>(_mm256_madd_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}

}  // namespace dat::lanes
