#pragma once

#include "huemark-diff/diff_cli.h"
#include "surface_colours/status_line.h"

namespace huemark {

// Exit statuses, as diff's: nothing listed, something listed, trouble.
inline constexpr int kNothingListed = 0;
inline constexpr int kSomethingListed = 1;
inline constexpr int kTrouble = 2;

// One whole huemark-diff run: reads both maps (and reports on `status` every one that is
// missing, unreadable or no colour map, before anything is listed), compares them and writes
// the listing to the file descriptor `out`; with --json the summary line then goes to
// `status`. Returns the exit status.
[[nodiscard]] int diff(const DiffCli& cli, const StatusSink& status, int out);

}  // namespace huemark
