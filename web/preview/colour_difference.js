// How far a surface's colour moved between two maps: CIE 1976 ΔE*ab between two sRGB colours,
// D65 white. The compare view ranks changed surfaces by it, and huemark-diff computes the same
// thing in C++ (tools/src/surface_colours/colour_difference.cpp) step for step; both are held to
// one table of colour pairs, tests/colour_difference/pairs.json.

// An sRGB channel (0 to 255) made linear: c / 12.92 up to 0.04045, ((c + 0.055) / 1.055)^2.4 above.
export function linear(c) {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

// CIELAB's f(t): t^(1/3) above (6/29)^3, and t / (3 (6/29)^2) + 4/29 below it.
export function labF(t) {
  return t > 216 / 24389 ? Math.cbrt(t) : (841 / 108) * t + 4 / 29;
}

// CIELAB (D65 white) of an sRGB colour: XYZ from the linear channels, then
// L* = 116 f(Y) - 16, a* = 500 (f(X/Xn) - f(Y)), b* = 200 (f(Y) - f(Z/Zn)).
export function lab(r, g, b) {
  const lr = linear(r), lg = linear(g), lb = linear(b);
  const fx = labF((0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047);
  const fy = labF(0.2126 * lr + 0.7152 * lg + 0.0722 * lb);
  const fz = labF((0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883);
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

// How far a colour moved, as a person would judge it: the straight-line distance in CIELAB.
// Distance in RGB would rank a step in green, where the eye is keenest, the same as an equal
// step in blue. `before` and `after` are [r, g, b].
export function deltaE(before, after) {
  const [l1, a1, b1] = lab(...before);
  const [l2, a2, b2] = lab(...after);
  return Math.hypot(l1 - l2, a1 - a2, b1 - b2);
}
