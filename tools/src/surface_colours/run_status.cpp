/*
 * Formats a run's progress and final lines and counts per-surface outcomes; Tally::add builds the
 * counts done_line prints, and progress_step sets the spacing of progress lines.
 */
#include "surface_colours/run_status.h"

#include <algorithm>

#include <fmt/format.h>

namespace huemark {

std::string progress_line(const Progress& p) {
  return fmt::format("  [{:>5}/{:>5}] ok={} (solid={} textured={}) err={}", p.done, p.n, p.resolved, p.solid,
                     p.textured, p.errors);
}

// Runs of fewer than 40 surfaces get a step of 1 rather than 0; for example, n=39 gives 1 and
// n=100 gives 5.
std::uint64_t progress_step(std::uint64_t n) { return std::max<std::uint64_t>(1, n / 20); }

void Tally::add(const SurfaceResolution& resolution) {
  // A resolution without a result counts only as an error.
  if (!resolution.result) {
    ++errors;
    return;
  }
  switch (resolution.result->source) {
    case ColourSource::Solid:
      ++solid;
      break;
    case ColourSource::Textured:
      ++textured;
      break;
  }
}

std::string done_line(std::uint64_t resolved, const Tally& tally) {
  return fmt::format("done. resolved={} (solid={} textured={}) errors={}", resolved, tally.solid, tally.textured,
                     tally.errors);
}

}  // namespace huemark
