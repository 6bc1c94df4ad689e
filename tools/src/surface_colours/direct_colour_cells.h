#pragma once

#include <cstddef>
#include <cstdint>

#include "surface_colours/cell_tally.h"
#include "utils/bytes.h"

namespace huemark {

// How a direct-colour kind stores a pixel: R8G8B8 as blue, green, red; CustomLscapeR8G8B8 as
// red, green, blue (both opaque); A8R8G8B8 as blue, green, red, alpha.
enum class StoredPixel : std::uint8_t { BlueGreenRed, RedGreenBlue, BlueGreenRedAlpha };

// The cells of the first `pixels` pixels of `stored` (which holds at least that many), counted
// as dominant_colour counts decoded pixels: those at least half opaque, sorted by the top four
// bits of red, green and blue. With AVX2 where the processor has it (instruction_set.h).
template <Findings kFindings>
[[nodiscard]] CellTally direct_colour_cells(StoredPixel layout, dat::ByteView stored, std::size_t pixels);

extern template CellTally direct_colour_cells<Findings::Colour>(StoredPixel, dat::ByteView, std::size_t);
extern template CellTally direct_colour_cells<Findings::Evidence>(StoredPixel, dat::ByteView, std::size_t);

}  // namespace huemark
