#include "surface_colours/colour_difference.h"

#include <array>
#include <cmath>

namespace huemark {
namespace {

// Each step is written as the compare view writes it, operation for operation, so that the
// page and huemark-diff rank and show the same values.

// An sRGB channel made linear: c / 12.92 up to 0.04045, ((c + 0.055) / 1.055)^2.4 above.
double linear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// CIELAB's f(t): t^(1/3) above (6/29)^3, and t / (3 (6/29)^2) + 4/29 below it.
double lab_f(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (841.0 / 108.0) * t + 4.0 / 29.0; }

// CIELAB (D65 white): XYZ from the linear channels, then L* = 116 f(Y) - 16,
// a* = 500 (f(X/Xn) - f(Y)), b* = 200 (f(Y) - f(Z/Zn)).
std::array<double, 3> lab(Rgb colour) {
  const double lr = linear(colour.r), lg = linear(colour.g), lb = linear(colour.b);
  const double fx = lab_f((0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047);
  const double fy = lab_f(0.2126 * lr + 0.7152 * lg + 0.0722 * lb);
  const double fz = lab_f((0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

}  // namespace

double delta_e(Rgb before, Rgb after) {
  const auto [l1, a1, b1] = lab(before);
  const auto [l2, a2, b2] = lab(after);
  return std::hypot(l1 - l2, a1 - a2, b1 - b2);
}

}  // namespace huemark
