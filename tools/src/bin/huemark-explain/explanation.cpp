/*
 * Formats one surface resolution, or an id that is no surface, either as aligned text lines or as
 * one JSON Lines object. Small helpers render ids as "0x" and eight upper-case hex digits, colours
 * as [r, g, b], the texture path as far as resolution got, and the colour evidence as rounded-down
 * shares. The text and JSON forms read the same fields of the resolution and its TexturePath.
 */
#include "huemark-explain/explanation.h"

#include <string_view>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace huemark {
namespace {

std::string id_text(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

std::string colour_text(const Rgb& c) { return fmt::format("[{}, {}, {}]", c.r, c.g, c.b); }

// "SurfaceTexture 0x05000001, texture 0x06000001: Dxt1 256x256, palette 0x04000001 (the surface's)",
// as far as the resolution got.
std::string path_text(const TexturePath& path) {
  // Each part is appended only when the one before it was reached: without a texture id the text
  // ends after the SurfaceTexture, and without a format it ends before the size and palette.
  std::string text = fmt::format("SurfaceTexture {}", id_text(path.surface_texture_id));
  if (!path.texture_id) return text;
  text += fmt::format(", texture {}", id_text(*path.texture_id));
  if (!path.format) return text;
  text += fmt::format(": {} {}x{}", path.format->name(), path.width, path.height);
  if (path.palette_id) {
    text += fmt::format(", palette {} ({})", id_text(*path.palette_id),
                        path.palette_is_surface_override ? "the surface's" : "the texture's default");
  }
  return text;
}

// `part` of `whole` as a percentage with one decimal, rounded down: "62.5%". Rounded down, a
// share shows 100.0% only when it is the whole, and a close second never looks equal.
std::string share_text(std::uint64_t part, std::uint64_t whole) {
  // Worked example: part 5 of 8 gives 5000 / 8 = 625 tenths, printed "62.5%"; 2 of 3 gives 666,
  // "66.6%". `whole` must not be zero.
  const std::uint64_t tenths = part * 1000 / whole;
  return fmt::format("{}.{}%", tenths / 10, tenths % 10);
}

// "its cell holds 62.5% of the 64 counted pixels (80 in all), runner-up [0, 0, 191] 25.0%":
// how dominant the colour is among the pixels at least half opaque.
std::string evidence_text(const ColourEvidence& evidence) {
  // With no pixel counted, share_text would divide by zero, so this case returns before any share
  // is formed.
  if (evidence.counted == 0) return fmt::format("no pixel at least half opaque ({} in all)", evidence.pixels);
  std::string text = fmt::format("its cell holds {} of the {} counted pixels", share_text(evidence.cell, evidence.counted),
                                 evidence.counted);
  // The total is added only when some pixels were left out of the count.
  if (evidence.counted != evidence.pixels) text += fmt::format(" ({} in all)", evidence.pixels);
  if (evidence.runner_up) {
    text += fmt::format(", runner-up {} {}", colour_text(*evidence.runner_up),
                        share_text(evidence.runner_up_cell, evidence.counted));
  }
  return text;
}

// `text` with every line indented by four spaces; empty lines stay empty.
std::string indented(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Only non-empty lines get the indent, so blank lines carry no trailing spaces. Every line
    // gets a line feed, including a last one without it: "a\n\nb" becomes "    a\n\n    b\n".
    if (!line.empty()) out += "    ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string json_line(const nlohmann::ordered_json& object) {
  // Texts that are not valid UTF-8 (they come from the archive's bytes and paths) are
  // written with U+FFFD rather than refused.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace

std::string explanation_text(const SurfaceResolution& r, std::optional<std::string_view> png) {
  const std::string id = id_text(r.id);
  if (r.result) {
    const bool solid = r.result->source == ColourSource::Solid;
    // The outcome is padded to 8 characters and the colour to 15, the width of "[255, 255, 255]",
    // so the later columns line up.
    std::string line = fmt::format("{}  {:<8}  {:<15}", id, solid ? "solid" : "textured", colour_text(r.result->colour));
    if (r.texture) line += "  " + path_text(*r.texture);
    if (r.texture && r.texture->evidence) line += "; " + evidence_text(*r.texture->evidence);
    if (png) line += fmt::format("; {}", *png);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + '\n';
  }
  const SurfaceFailure& failure = r.result.error();
  // "error" and "-" fill the outcome and colour columns, so failed lines align with resolved ones;
  // the failure's full text follows on the indented lines below.
  std::string line = fmt::format("{}  {:<8}  {:<15}  failed {}", id, "error", "-", step_phrase(failure.step));
  if (r.texture) line += "; " + path_text(*r.texture);
  return line + '\n' + indented(error_text(*failure.error));
}

std::string explanation_text(std::uint32_t id, NotExplained why) {
  switch (why) {
    case NotExplained::Missing:
      return fmt::format("{}  not in the archive\n", id_text(id));
    case NotExplained::NotASurface:
      // The top byte is the id shifted right by 24 bits: 0x06000001 prints 0x06.
      return fmt::format("{}  not a surface: its top byte is 0x{:02X}, not 0x08\n", id_text(id), id >> 24);
  }
  // Reached only for a value outside the enum's two named ones, since both cases return.
  std::abort();
}

std::string explanation_json(const SurfaceResolution& r, std::optional<std::string_view> png) {
  nlohmann::ordered_json object;
  object["id"] = id_text(r.id);
  if (r.result) {
    object["outcome"] = r.result->source == ColourSource::Solid ? "solid" : "textured";
    const Rgb& c = r.result->colour;
    object["colour"] = {c.r, c.g, c.b};
  } else {
    object["outcome"] = "error";
    object["step"] = step_key(r.result.error().step);
    object["error"] = error_text(*r.result.error().error);
  }
  if (r.texture) {
    const TexturePath& path = *r.texture;
    object["surface_texture"] = id_text(path.surface_texture_id);
    if (path.texture_id) object["texture"] = id_text(*path.texture_id);
    if (path.format) {
      object["format"] = path.format->name();
      object["width"] = path.width;
      object["height"] = path.height;
    }
    if (path.palette_id) {
      object["palette"] = id_text(*path.palette_id);
      object["palette_source"] = path.palette_is_surface_override ? "surface" : "texture";
    }
    // Evidence fields are written only for a resolved surface; for a failed one the path fields
    // still show how far resolution got.
    if (r.result && path.evidence) {
      const ColourEvidence& evidence = *path.evidence;
      object["pixels"] = evidence.pixels;
      object["counted"] = evidence.counted;
      object["cell"] = evidence.cell;
      if (evidence.runner_up) {
        const Rgb& c = *evidence.runner_up;
        object["runner_up"] = {c.r, c.g, c.b};
        object["runner_up_cell"] = evidence.runner_up_cell;
      }
    }
  }
  if (png) object["png"] = std::string(*png);
  return json_line(object);
}

std::string explanation_json(std::uint32_t id, NotExplained why) {
  nlohmann::ordered_json object;
  object["id"] = id_text(id);
  switch (why) {
    case NotExplained::Missing:
      object["outcome"] = "missing";
      break;
    case NotExplained::NotASurface:
      object["outcome"] = "not_a_surface";
      break;
  }
  return json_line(object);
}

}  // namespace huemark
