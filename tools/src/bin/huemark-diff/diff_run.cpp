#include "huemark-diff/diff_run.h"

#include <expected>
#include <string>

#include "error/io_error.h"
#include "huemark-diff/diff_output.h"
#include "surface_colours/colour_map_comparison.h"
#include "surface_colours/colour_map_reader.h"
#include "surface_colours/write_all.h"
#include "utils/lossy_utf8.h"

namespace huemark {

int diff(const DiffCli& cli, const StatusSink& status, int out) {
  // Both maps are read in full before anything is written: a listing is never begun on a map
  // that turns out to be broken further down.
  bool trouble = false;
  const auto read = [&](const std::filesystem::path& path) {
    std::expected<ColourMap, ColourMapError> map = read_colour_map(path);
    if (!map) {
      status(trouble_line(dat::lossy_utf8(path.native()), colour_map_error_text(map.error())));
      trouble = true;
    }
    return map;
  };
  const auto old_map = read(cli.old_map);
  const auto new_map = read(cli.new_map);
  if (trouble) return kTrouble;

  const ColourMapComparison comparison = compare_colour_maps(*old_map, *new_map, cli.min_delta_e);
  const std::string listing = cli.json ? listing_json(comparison) : listing_text(comparison);
  if (const int error = write_all(out, listing); error != 0) {
    status(trouble_line("standard output", dat::IoError::from_errno(error).text()));
    return kTrouble;
  }
  if (cli.json) status(summary_line(comparison));
  return lists_anything(comparison) ? kSomethingListed : kNothingListed;
}

}  // namespace huemark
