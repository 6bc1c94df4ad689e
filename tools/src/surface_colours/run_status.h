#pragma once

#include <cstdint>
#include <string>

#include "surface_colours/surface_resolver.h"

namespace huemark {

// Where a run stands after `done` of `n` surfaces, with its counts.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t n = 0;
  std::uint64_t resolved = 0;
  std::uint32_t solid = 0;
  std::uint32_t textured = 0;
  std::uint32_t errors = 0;
};

// "  [    5/  100] ok=5 (solid=5 textured=0) err=0": i and n right-aligned in five columns,
// wider numbers taking the room they need.
[[nodiscard]] std::string progress_line(const Progress& progress);

// How many surfaces pass between progress lines: max(1, floor(n / 20)).
[[nodiscard]] std::uint64_t progress_step(std::uint64_t n);

// The solid, textured and error counts of a run.
struct Tally {
  std::uint32_t solid = 0;
  std::uint32_t textured = 0;
  std::uint32_t errors = 0;

  void add(const SurfaceResolution& resolution);
};

// "done. resolved=9100 (solid=6001 textured=3099) errors=23"
[[nodiscard]] std::string done_line(std::uint64_t resolved, const Tally& tally);

}  // namespace huemark
