/*
 * Pairs the ids of two colour maps in a single merge-style walk over both, which works because
 * both ascend by id. Each id lands in exactly one of removed, added, changed or unchanged. The
 * changed list alone is then re-sorted by how far the colour moved.
 */
#include "surface_colours/colour_map_comparison.h"

#include <algorithm>

#include "surface_colours/colour_difference.h"

namespace huemark {

ColourMapComparison compare_colour_maps(const ColourMap& before, const ColourMap& after, double min_delta_e) {
  ColourMapComparison comparison;
  // Both maps ascend by id, so one walk through each pairs them up and leaves every list
  // but the changed one in id order.
  auto old_entry = before.begin();
  auto new_entry = after.begin();
  while (old_entry != before.end() || new_entry != after.end()) {
    // The old id is smaller than the current new one, or the new map is used up. Because the new
    // map ascends, it cannot hold this id further on.
    if (new_entry == after.end() || (old_entry != before.end() && old_entry->first < new_entry->first)) {
      comparison.removed.push_back({old_entry->first, old_entry->second});
      ++old_entry;
    } else if (old_entry == before.end() || new_entry->first < old_entry->first) {
      comparison.added.push_back({new_entry->first, new_entry->second});
      ++new_entry;
    } else {
      const auto& [id, old_colour] = *old_entry;
      const Rgb new_colour = new_entry->second;
      // Equal colours must be tested on their own: at the default threshold of 0, a move of 0.0 is
      // not below it and would otherwise be listed as changed.
      const double moved = old_colour == new_colour ? 0.0 : delta_e(old_colour, new_colour);
      if (old_colour == new_colour || moved < min_delta_e) {
        ++comparison.unchanged;
      } else {
        comparison.changed.push_back({id, old_colour, new_colour, moved});
      }
      ++old_entry;
      ++new_entry;
    }
  }
  // std::sort is not stable, so equal moves fall back to id; this keeps the order the same on
  // every run.
  std::sort(comparison.changed.begin(), comparison.changed.end(), [](const ChangedSurface& a, const ChangedSurface& b) {
    return a.delta_e != b.delta_e ? a.delta_e > b.delta_e : a.id < b.id;
  });
  return comparison;
}

}  // namespace huemark
