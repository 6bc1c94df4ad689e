#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "surface_colours/surface_resolver.h"

namespace huemark {

// Why an id that was asked for is not explained as a surface.
enum class NotExplained {
  Missing,       // no such file in the archive
  NotASurface,   // a file, but its top byte is not 0x08
};

// For people: one aligned line per surface (id, outcome, colour, the way to the colour or the
// step that failed), and a failure's full text on the lines below it, indented by four
// spaces. Every line ends in a line feed. A textured colour's evidence, when the resolver gave
// it, follows the way to it: the winning cell's share of the pixels counted, as a percentage
// with one decimal rounded down, and the runner-up; then `png`, the texture's PNG, if any.
[[nodiscard]] std::string explanation_text(const SurfaceResolution& resolution,
                                           std::optional<std::string_view> png = std::nullopt);
[[nodiscard]] std::string explanation_text(std::uint32_t id, NotExplained why);

// For machines: one JSON object on one line (JSON Lines), ending in a line feed. Fields:
// "id" ("0x" and 8 upper-case hex digits); "outcome" ("solid", "textured", "error", or for
// ids that are no surface "missing" and "not_a_surface"); "colour" ([r, g, b], resolved
// surfaces only); "step" and "error" (the failure's full text), failures only; and as far as
// the resolution got: "surface_texture", "texture" (ids as "id" is), "format", "width",
// "height", "palette" and "palette_source" ("surface" or "texture"); for a textured colour
// with its evidence, "pixels", "counted", "cell" and, when another cell holds pixels,
// "runner_up" ([r, g, b]) and "runner_up_cell"; and "png", the name of the texture's PNG.
[[nodiscard]] std::string explanation_json(const SurfaceResolution& resolution,
                                           std::optional<std::string_view> png = std::nullopt);
[[nodiscard]] std::string explanation_json(std::uint32_t id, NotExplained why);

}  // namespace huemark
