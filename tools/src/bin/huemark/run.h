#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "huemark/cli.h"
#include "huemark/status_line.h"
#include "huemark/surface_resolver.h"
#include "lib/dat_database.h"

namespace huemark {

// Where the run stands after `done` of `n` surfaces, with its counts.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t n = 0;
  std::uint64_t resolved = 0;
  std::uint32_t solid = 0;
  std::uint32_t textured = 0;
  std::uint32_t errors = 0;
};

// "  [    5/  100] ok=5 (solid=5 textured=0) err=0": i and n right-aligned in five columns,
// wider numbers taking the room they need.
[[nodiscard]] std::string progress_line(const Progress& progress);

// How many surfaces pass between progress lines: max(1, floor(n / 20)).
[[nodiscard]] std::uint64_t progress_step(std::uint64_t n);

// Surfaces resolved at once at most. The more at once, the fewer passes over the archive
// reading them takes; this many keep what a batch holds to a megabyte or so.
inline constexpr std::size_t kMaxSurfacesAtOnce = 16384;

// The solid, textured and error counts of a run.
struct Tally {
  std::uint32_t solid = 0;
  std::uint32_t textured = 0;
  std::uint32_t errors = 0;

  void add(const SurfaceResolution& resolution);
};

// "done. resolved=9100 (solid=6001 textured=3099) errors=23"
[[nodiscard]] std::string done_line(std::uint64_t resolved, const Tally& tally);

// Opens the archive at `path`; when it cannot be opened, reports why on `status` ("Error:
// open <path>" and the chain of causes) and gives nothing.
[[nodiscard]] std::optional<dat::DatDatabase> open_archive(const std::filesystem::path& path,
                                                           const StatusSink& status);

// Whether file id `id` names a surface: its top byte is 0x08.
[[nodiscard]] constexpr bool is_surface_id(std::uint32_t id) noexcept { return (id & 0xFF000000) == 0x08000000; }

// The archive's surface ids (top byte 0x08), ascending.
[[nodiscard]] std::vector<std::uint32_t> sorted_surface_ids(const dat::DatDatabase& db);

// Makes the allocator keep freed memory for reuse. Every texture allocates and frees buffers
// of up to a few hundred KiB; by default glibc hands the freed top of the heap back to the
// kernel each time (and maps the larger buffers afresh), so the next one faults the same pages
// in again: tens of thousands of page faults in a run. Keeping them does not raise the peak,
// which is one batch's buffers either way.
void keep_freed_memory();

// One whole run: open the archive, resolve every chosen surface, write the colour map.
// Status lines and the final error report go to `status`; returns the exit status
// (0 for a finished run, also when surfaces failed; 1 when the run itself failed).
[[nodiscard]] int run(const Cli& cli, const StatusSink& status);

}  // namespace huemark
