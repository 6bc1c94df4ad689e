#include "huemark-diff/diff_output.h"

#include <iterator>

#include <fmt/format.h>

namespace huemark {
namespace {

// "#rrggbb  r, g, b" is at most 22 bytes; the colour columns are that wide.
constexpr std::size_t kColourWidth = 22;
// Room reserved per line, so that a listing is built without growing. The longest text line is
// a changed one: kind and id (9 + 12), both colours padded with the arrow between (22 + 6 + 22),
// "  ΔE " (6 bytes: Δ takes two in UTF-8), the move (5) and the line feed.
constexpr std::size_t kLongestTextLine = 9 + 12 + kColourWidth + 6 + kColourWidth + 6 + 5 + 1;
// The longest JSON line is a changed one with three-digit channels and a move of 100 or more.
constexpr std::size_t kLongestJsonLine = 103;

void append_colour(std::string& out, Rgb colour, bool padded) {
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "#{:02x}{:02x}{:02x}  {}, {}, {}", colour.r, colour.g, colour.b, colour.r,
                 colour.g, colour.b);
  if (padded) out.append(kColourWidth - (out.size() - start), ' ');
}

void append_channels(std::string& out, Rgb colour) {
  fmt::format_to(std::back_inserter(out), "[{},{},{}]", colour.r, colour.g, colour.b);
}

}  // namespace

std::string summary_line(const ColourMapComparison& comparison) {
  return fmt::format("{} added, {} removed, {} changed, {} unchanged", comparison.added.size(),
                     comparison.removed.size(), comparison.changed.size(), comparison.unchanged);
}

std::string listing_text(const ColourMapComparison& comparison) {
  std::string out = summary_line(comparison);
  out += '\n';
  out.reserve(out.size() +
              kLongestTextLine * (comparison.changed.size() + comparison.added.size() + comparison.removed.size()));
  for (const ChangedSurface& surface : comparison.changed) {
    fmt::format_to(std::back_inserter(out), "changed  0x{:08X}  ", surface.id);
    append_colour(out, surface.before, true);
    out += "  ->  ";
    append_colour(out, surface.after, true);
    fmt::format_to(std::back_inserter(out), "  ΔE {:5.1f}\n", surface.delta_e);
  }
  for (const SurfaceColour& surface : comparison.added) {
    // Blank where a changed line has its old colour and the arrow, so the new colours align.
    fmt::format_to(std::back_inserter(out), "added    0x{:08X}  {:{}}", surface.id, "", kColourWidth + 6);
    append_colour(out, surface.colour, false);
    out += '\n';
  }
  for (const SurfaceColour& surface : comparison.removed) {
    fmt::format_to(std::back_inserter(out), "removed  0x{:08X}  ", surface.id);
    append_colour(out, surface.colour, false);
    out += '\n';
  }
  return out;
}

std::string listing_json(const ColourMapComparison& comparison) {
  std::string out;
  out.reserve(kLongestJsonLine * (comparison.changed.size() + comparison.added.size() + comparison.removed.size()));
  for (const ChangedSurface& surface : comparison.changed) {
    fmt::format_to(std::back_inserter(out), R"({{"id":"0x{:08X}","change":"changed","before":)", surface.id);
    append_channels(out, surface.before);
    out += R"(,"after":)";
    append_channels(out, surface.after);
    fmt::format_to(std::back_inserter(out), ",\"delta_e\":{:.4f}}}\n", surface.delta_e);
  }
  for (const SurfaceColour& surface : comparison.added) {
    fmt::format_to(std::back_inserter(out), R"({{"id":"0x{:08X}","change":"added","after":)", surface.id);
    append_channels(out, surface.colour);
    out += "}\n";
  }
  for (const SurfaceColour& surface : comparison.removed) {
    fmt::format_to(std::back_inserter(out), R"({{"id":"0x{:08X}","change":"removed","before":)", surface.id);
    append_channels(out, surface.colour);
    out += "}\n";
  }
  return out;
}

bool lists_anything(const ColourMapComparison& comparison) {
  return !comparison.changed.empty() || !comparison.added.empty() || !comparison.removed.empty();
}

std::string trouble_line(std::string_view what, std::string_view problem) {
  return fmt::format("huemark-diff: {}: {}", what, problem);
}

}  // namespace huemark
