/*
 * Runs the tool once. It opens the archive, resolves the ids from sorted_surface_ids (all of them,
 * or the first cli.limit), tallies each resolution and keeps the colour of each one that
 * succeeded, then writes the colour map. The record callback sends a progress line every step
 * surfaces. Failing to open the archive or to write the map gives exit status 1.
 */
#include "huemark/run.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "surface_colours/archive_opening.h"
#include "surface_colours/colour_map_writer.h"
#include "surface_colours/run_error.h"
#include "surface_colours/run_status.h"
#include "surface_colours/surface_ids.h"
#include "surface_colours/surface_resolver.h"

namespace huemark {

int run(const Cli& cli, const StatusSink& status) {
  auto db = open_archive(cli.portal_dat, status);
  if (!db) return 1;

  const std::vector<std::uint32_t> ids = sorted_surface_ids(*db);
  const std::uint64_t found = ids.size();
  // A limit of 0 means no limit. For example, with 500 found, a limit of 100 processes 100 and a
  // limit of 1000 processes 500.
  const std::uint64_t n = cli.limit == 0 ? found : std::min<std::uint64_t>(found, cli.limit);
  status(fmt::format("huemark: found {} surfaces in portal DAT; processing {}", found, n));

  ColourMap colours;
  Tally tally;
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
  // Each progress line comes before the surface it counts up to is recorded, as the
  // surfaces come back from the resolver in order.
  const std::uint64_t step = progress_step(n);
  std::uint64_t index = 0;
  const auto record = [&](const SurfaceResolution& resolution) {
    // With step 100, lines go out as surfaces 101, 201, and so on arrive, reporting done = 100,
    // 200; no line goes out before the first surface.
    if (index != 0 && index % step == 0) {
      status(progress_line(Progress{.done = index,
                                    .n = n,
                                    .resolved = colours.size(),
                                    .solid = tally.solid,
                                    .textured = tally.textured,
                                    .errors = tally.errors}));
    }
    ++index;
    tally.add(resolution);
    if (resolution.result) colours.insert_or_assign(resolution.id, resolution.result->colour);
  };
  resolver.resolve(std::span(ids).first(n), record);
  status(done_line(colours.size(), tally));

  if (auto written = write_colour_map(colours, cli.out, status); !written) {
    report(status, written.error());
    return 1;
  }
  return 0;
}

}  // namespace huemark
