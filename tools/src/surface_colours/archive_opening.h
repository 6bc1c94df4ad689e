#pragma once

#include <filesystem>
#include <optional>

#include "lib/dat_database.h"
#include "surface_colours/status_line.h"

namespace huemark {

// Opens the archive at `path`; when it cannot be opened, reports why on `status` ("Error:
// open <path>" and the chain of causes) and gives nothing.
[[nodiscard]] std::optional<dat::DatDatabase> open_archive(const std::filesystem::path& path,
                                                           const StatusSink& status);

}  // namespace huemark
