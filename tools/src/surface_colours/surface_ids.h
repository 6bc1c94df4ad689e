#pragma once

#include <cstdint>
#include <vector>

#include "lib/dat_database.h"

namespace huemark {

// Whether file id `id` names a surface: its top byte is 0x08.
[[nodiscard]] constexpr bool is_surface_id(std::uint32_t id) noexcept { return (id & 0xFF000000) == 0x08000000; }

// The archive's surface ids (top byte 0x08), ascending.
[[nodiscard]] std::vector<std::uint32_t> sorted_surface_ids(const dat::DatDatabase& db);

}  // namespace huemark
