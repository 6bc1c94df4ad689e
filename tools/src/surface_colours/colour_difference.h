#pragma once

#include "surface_colours/colour.h"

namespace huemark {

// How far a colour moved, as a person would judge it: CIE 1976 ΔE*ab, the straight-line
// distance between the two colours in CIELAB (sRGB, D65 white). About 2 is just noticeable;
// black to white is 100. The preview's compare view computes the same value
// (web/preview/colour_difference.js), step for step.
[[nodiscard]] double delta_e(Rgb before, Rgb after);

}  // namespace huemark
