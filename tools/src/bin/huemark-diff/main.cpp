/*
 * Entry point of huemark-diff: an int from parsing is already the exit status; otherwise diff
 * runs, listing to standard output and reporting through write_stderr_line.
 */
#include <unistd.h>

#include <variant>

#include "huemark-diff/diff_cli.h"
#include "huemark-diff/diff_run.h"
#include "surface_colours/status_line.h"

int main(int argc, char** argv) {
  auto parsed = huemark::parse_diff_cli(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return huemark::diff(std::get<huemark::DiffCli>(parsed), huemark::write_stderr_line, STDOUT_FILENO);
}
