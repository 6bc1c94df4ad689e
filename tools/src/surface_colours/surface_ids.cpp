/*
 * Collects the archive's file ids whose top byte marks a surface, and returns them sorted
 * ascending.
 */
#include "surface_colours/surface_ids.h"

#include <algorithm>

namespace huemark {

std::vector<std::uint32_t> sorted_surface_ids(const dat::DatDatabase& db) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) {
    if (is_surface_id(id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace huemark
