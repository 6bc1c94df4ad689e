/*
 * Entry point of huemark-explain: an int from parsing is already the exit status; otherwise
 * explain runs, writing to standard output and reporting through write_stderr_line.
 */
#include <unistd.h>

#include <variant>

#include "huemark-explain/explain_cli.h"
#include "huemark-explain/explain_run.h"
#include "surface_colours/status_line.h"

int main(int argc, char** argv) {
  auto parsed = huemark::parse_explain_cli(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return huemark::explain(std::get<huemark::ExplainCli>(parsed), huemark::write_stderr_line, STDOUT_FILENO);
}
