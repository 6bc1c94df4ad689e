#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "surface_colours/colour.h"

namespace huemark {

// A surface in both maps whose colour is not the same: how far it moved, as delta_e() says.
struct ChangedSurface {
  std::uint32_t id = 0;
  Rgb before;
  Rgb after;
  double delta_e = 0.0;

  friend bool operator==(const ChangedSurface&, const ChangedSurface&) = default;
};

// A surface in one map only, with its colour there.
struct SurfaceColour {
  std::uint32_t id = 0;
  Rgb colour;

  friend bool operator==(const SurfaceColour&, const SurfaceColour&) = default;
};

// What changed from one colour map to the next.
struct ColourMapComparison {
  std::vector<ChangedSurface> changed;  // the largest move first; equal moves by id
  std::vector<SurfaceColour> added;     // in the new map only, by id
  std::vector<SurfaceColour> removed;   // in the old map only, by id
  std::size_t unchanged = 0;            // in both with the same colour, or moved by less than the threshold
};

// Compares `before` with `after`. A surface whose colour moved by less than `min_delta_e`
// counts as unchanged; at 0 every move is listed.
[[nodiscard]] ColourMapComparison compare_colour_maps(const ColourMap& before, const ColourMap& after,
                                                      double min_delta_e = 0.0);

}  // namespace huemark
