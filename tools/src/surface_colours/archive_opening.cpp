/*
 * Opens the archive. On failure it builds a RunError whose first cause is the error's text,
 * followed by the error's own causes, and reports it on the status sink.
 */
#include "surface_colours/archive_opening.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "surface_colours/run_error.h"
#include "utils/lossy_utf8.h"

namespace huemark {

std::optional<dat::DatDatabase> open_archive(const std::filesystem::path& path, const StatusSink& status) {
  auto db = dat::DatDatabase::open(path);
  if (!db) {
    RunError error{fmt::format("open {}", dat::lossy_utf8(path.native())), {db.error().text()}};
    for (std::string& cause : db.error().causes()) error.causes.push_back(std::move(cause));
    report(status, error);
    return std::nullopt;
  }
  return std::move(*db);
}

}  // namespace huemark
