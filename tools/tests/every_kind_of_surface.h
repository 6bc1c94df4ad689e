#pragma once

#include "utils/bytes.h"

namespace huemark::testing {

// An archive with every way a surface resolves or fails, side by side (33 surfaces: 4 solid,
// 16 textured in every supported format, 13 failures of every kind).
[[nodiscard]] dat::Bytes every_kind_of_surface();

}  // namespace huemark::testing
