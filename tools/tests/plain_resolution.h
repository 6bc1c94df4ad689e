#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/dat_database.h"

namespace huemark::testing {

// What one surface comes to by the plainest resolution there is: straight from the records,
// one get_file per record and one to_rgba8 per surface, no batches and no memos. Tests hold
// the resolver to it. "solid [r, g, b]" or "textured [r, g, b]"; for a failure, the step's
// key and the error's full text, "read_texture: IO error: ...".
[[nodiscard]] std::string plain_resolution(const dat::DatDatabase& db, std::uint32_t id);

// The RGBA8 pixels that plain resolution counts for a textured surface: its texture decoded
// with the palette in effect. Nothing for a solid surface or a failure.
[[nodiscard]] std::optional<dat::Bytes> plain_texture_pixels(const dat::DatDatabase& db, std::uint32_t id);

}  // namespace huemark::testing
