#pragma once

// What the colour kernels find in one image, before it becomes a colour: the fullest cell
// (cells are the top four bits of red, green and blue, 4096 of them, red the most significant)
// with its pixel count and channel sums, and what the evidence of a colour adds: the pixels
// counted, and the fullest of the other cells.

#include <algorithm>
#include <array>
#include <cstdint>

namespace huemark {

inline constexpr unsigned kCells = 4096;

// The cell of a colour: the top four bits of each channel, red the most significant.
[[nodiscard]] constexpr unsigned cell_of(unsigned r, unsigned g, unsigned b) noexcept {
  return (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
}

struct ChannelSums {
  std::uint64_t r = 0, g = 0, b = 0;
};

// One cell's share of an image: count 0 when it holds no pixel.
struct CellShare {
  unsigned cell = 0;
  std::uint64_t count = 0;
  ChannelSums sums;
};

struct CellTally {
  CellShare fullest;    // the highest index among equals
  CellShare runner_up;  // the fullest of the others, likewise; found only when asked for
  std::uint64_t counted = 0;  // pixels at least half opaque; found only when asked for
};

// Whether a kernel finds the runner-up and the pixels counted besides the fullest cell: the
// run asks only for the colour, and pays for nothing more.
enum class Findings : bool { Colour, Evidence };

// The fullest of `counts` (one per cell), and for the evidence the runner-up and the total,
// without their sums. Ties go to the highest index.
template <Findings kFindings>
[[nodiscard, gnu::always_inline]] inline CellTally rank_cells(const std::uint32_t* counts) noexcept {
  CellTally tally;
  if constexpr (kFindings == Findings::Colour) {
    // The largest count of each run of 64 cells, in a loop the compiler vectorises; then the
    // last run that holds the overall largest, and the last cell in it that does.
    constexpr unsigned kRun = 64;
    std::array<std::uint32_t, kCells / kRun> run_most;
    for (unsigned run = 0; run < run_most.size(); ++run) {
      std::uint32_t most = 0;
      for (unsigned i = 0; i < kRun; ++i) most = std::max(most, counts[kRun * run + i]);
      run_most[run] = most;
    }
    const std::uint32_t most = *std::max_element(run_most.begin(), run_most.end());
    if (most == 0) return tally;
    unsigned run = run_most.size() - 1;
    while (run_most[run] != most) --run;
    unsigned cell = kRun * run + kRun - 1;
    while (counts[cell] != most) --cell;
    tally.fullest = CellShare{cell, most, {}};
  } else {
    for (unsigned cell = 0; cell < kCells; ++cell) {
      const std::uint64_t count = counts[cell];
      tally.counted += count;
      if (count == 0) continue;
      if (count >= tally.fullest.count) {
        tally.runner_up = tally.fullest;
        tally.fullest = CellShare{cell, count, {}};
      } else if (count >= tally.runner_up.count) {
        tally.runner_up = CellShare{cell, count, {}};
      }
    }
  }
  return tally;
}

}  // namespace huemark
