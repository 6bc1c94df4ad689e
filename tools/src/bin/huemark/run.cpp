#include "huemark/run.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "huemark/colour_map_writer.h"
#include "huemark/run_error.h"
#include "utils/lossy_utf8.h"

namespace huemark {
namespace {


// The report ends in a line feed already; the sink adds its own.
void report(const StatusSink& status, const RunError& error) {
  std::string text = format_report(error);
  text.pop_back();
  status(text);
}

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::vector<std::uint32_t> sorted_surface_ids(const dat::DatDatabase& db) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : db.files()) {
    if (is_surface_id(id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void Tally::add(const SurfaceResolution& resolution) {
  if (!resolution.result) {
    ++errors;
    return;
  }
  switch (resolution.result->source) {
    case ColourSource::Solid:
      ++solid;
      break;
    case ColourSource::Textured:
      ++textured;
      break;
  }
}

std::string done_line(std::uint64_t resolved, const Tally& tally) {
  return fmt::format("done. resolved={} (solid={} textured={}) errors={}", resolved, tally.solid, tally.textured,
                     tally.errors);
}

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

std::string progress_line(const Progress& p) {
  return fmt::format("  [{:>5}/{:>5}] ok={} (solid={} textured={}) err={}", p.done, p.n, p.resolved, p.solid,
                     p.textured, p.errors);
}

std::uint64_t progress_step(std::uint64_t n) { return std::max<std::uint64_t>(1, n / 20); }

int run(const Cli& cli, const StatusSink& status) {
  auto db = open_archive(cli.portal_dat, status);
  if (!db) return 1;

  const std::vector<std::uint32_t> ids = sorted_surface_ids(*db);
  const std::uint64_t found = ids.size();
  const std::uint64_t n = cli.limit == 0 ? found : std::min<std::uint64_t>(found, cli.limit);
  status(fmt::format("huemark: found {} surfaces in portal DAT; processing {}", found, n));

  ColourMap colours;
  Tally tally;
  SurfaceResolver resolver(*db);
  // Each progress line comes before the surface it counts up to is recorded, as the
  // surfaces come back from the resolver in order.
  const std::uint64_t step = progress_step(n);
  std::uint64_t index = 0;
  const auto record = [&](const SurfaceResolution& resolution) {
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
  for (std::uint64_t from = 0; from < n; from += kMaxSurfacesAtOnce) {
    const std::uint64_t count = std::min<std::uint64_t>(kMaxSurfacesAtOnce, n - from);
    resolver.resolve(std::span(ids).subspan(from, count), record);
  }
  status(done_line(colours.size(), tally));

  if (auto written = write_colour_map(colours, cli.out, status); !written) {
    report(status, written.error());
    return 1;
  }
  return 0;
}

}  // namespace huemark
