#pragma once

#include "file_type/texture.h"
#include "surface_colours/cell_tally.h"

namespace huemark {

// The cells of what the block decoder makes of `image`, counted from each block's colour table
// and its texels' indices, without decoding a texel: the texels at least half opaque, sorted
// into cells as dominant_colour sorts decoded pixels.
template <Findings kFindings>
[[nodiscard]] CellTally block_image_cells(const dat::BlockImage& image);

extern template CellTally block_image_cells<Findings::Colour>(const dat::BlockImage&);
extern template CellTally block_image_cells<Findings::Evidence>(const dat::BlockImage&);

}  // namespace huemark
