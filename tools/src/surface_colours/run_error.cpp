/*
 * Builds the top-level text for a RunError and writes it to a status sink; report reuses
 * format_report and drops its final line feed.
 */
#include "surface_colours/run_error.h"

#include <fmt/format.h>

namespace huemark {

std::string format_report(const RunError& error) {
  std::string out = fmt::format("Error: {}", error.message);
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    const bool numbered = error.causes.size() > 1;
    // Several causes get the seven-character prefix "{:>5}: ", and one cause gets four spaces; the
    // indent has the same width so continuation lines align.
    const std::string_view indent = numbered ? "       " : "    ";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      out += '\n';
      out += numbered ? fmt::format("{:>5}: ", i) : std::string(indent);
      for (const char c : error.causes[i]) {
        out += c;
        if (c == '\n') out += indent;
      }
    }
  }
  out += '\n';
  return out;
}

void report(const StatusSink& status, const RunError& error) {
  // The report ends in a line feed already; the sink adds its own.
  std::string text = format_report(error);
  text.pop_back();
  status(text);
}

}  // namespace huemark
