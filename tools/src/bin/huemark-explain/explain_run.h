#pragma once

#include "huemark-explain/explain_cli.h"
#include "surface_colours/status_line.h"

namespace huemark {

// One whole huemark-explain run: opens the archive, writes the explanation of every surface
// asked for (all of them in ascending id order when no ids are given) to the file descriptor
// `out`, and ends standard error (`status`) with huemark's done line for those surfaces. With
// a PNG directory, the texture behind each textured colour is written there too.
// Returns the exit status: 0 when it ran, also when every surface failed; 1 when the archive
// could not be opened (reported as huemark reports it), or the output or a PNG could not be
// written (the explanations up to that surface are written; its own is not).
[[nodiscard]] int explain(const ExplainCli& cli, const StatusSink& status, int out);

}  // namespace huemark
