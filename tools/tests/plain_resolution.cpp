/*
 * Computes, as a reference for tests, what a surface resolves to by following its records one at a
 * time. plain_outcome reads the surface; a surface with its own colour value stops there,
 * otherwise it follows the surface-texture record to the last texture in its list, decodes it to
 * RGBA8 pixels with the palette in effect and returns them. A failing step returns its step name
 * with the error's text. plain_resolution turns the outcome into text, reducing pixels to one
 * colour, and plain_texture_pixels hands back the pixels alone.
 */
#include "plain_resolution.h"

#include <expected>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "file_bytes.h"
#include "file_type/surface.h"
#include "file_type/surface_texture.h"
#include "file_type/texture.h"
#include "surface_colours/dominant_colour.h"
#include "surface_colours/surface_colour.h"

namespace huemark::testing {

namespace {

// A surface's own colour, or the RGBA8 pixels of its texture; or "step: error text".
using PlainOutcome = std::expected<std::variant<Rgb, dat::Bytes>, std::string>;

PlainOutcome plain_outcome(const dat::DatDatabase& db, std::uint32_t id) {
  // A reader per file, so that each read is a file's first and owns its bytes.
  const auto get_file = [&](std::uint32_t file_id) { return dat::testing::file_bytes(db, file_id); };
  const auto fail = [](std::string_view step, const std::string& text) {
    return std::unexpected(fmt::format("{}: {}", step, text));
  };
  const auto surface_bytes = get_file(id);
  if (!surface_bytes) return fail("read_surface", surface_bytes.error().text());
  const auto surface = dat::Surface::unpack(*surface_bytes);
  if (!surface) return fail("decode_surface", surface.error().text());
  if (surface->color_value) {
    const std::uint32_t c = *surface->color_value;
    // Red comes from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, and the top byte is
    // dropped; for 0xFF336699 this gives [51, 102, 153].
    return Rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
  }
  const auto mips_bytes = get_file(surface->texture_refs->orig_texture_id);
  if (!mips_bytes) return fail("read_surface_texture", mips_bytes.error().text());
  const auto mips = dat::SurfaceTexture::unpack(*mips_bytes);
  if (!mips) return fail("decode_surface_texture", mips.error().text());
  if (mips->textures.empty()) return fail("decode_surface_texture", "SurfaceTexture has no mips");
  // Only the last entry of the list is fetched; no other entry is ever read.
  const auto texture_bytes = get_file(mips->textures.back());
  if (!texture_bytes) return fail("read_texture", texture_bytes.error().text());
  const auto texture = dat::Texture::unpack(*texture_bytes);
  if (!texture) return fail("decode_texture", texture.error().text());
  // The surface's palette replaces the texture's for the palettised formats.
  const std::uint32_t surface_palette = surface->texture_refs->orig_palette_id;
  // to_rgba8 calls this with the palette id it wants. For a palettised format with a nonzero
  // surface palette, the surface palette is fetched instead; otherwise the asked id is. A failed
  // read is passed on as an error value, so it comes back through to_rgba8's result rather than as
  // an exception.
  const auto provider = [&](std::uint32_t asked) {
    const std::uint32_t palette_id = texture->format().palettised() && surface_palette != 0 ? surface_palette : asked;
    const auto file = get_file(palette_id);
    if (!file) return palette_from_file(palette_id, std::unexpected(file.error()));
    return palette_from_file(palette_id, dat::ByteView(*file));
  };
  auto pixels = texture->to_rgba8(provider);
  if (!pixels) {
    using K = dat::TextureDecodeError::Kind;
    const K kind = pixels.error().kind();
    // Palette failures get the key "palette" and any other decode failure "pixels", so a test can
    // tell from the prefix which part went wrong.
    return fail(kind == K::PaletteFetch || kind == K::MissingPaletteId ? "palette" : "pixels", pixels.error().text());
  }
  return std::move(*pixels);
}

}  // namespace

std::string plain_resolution(const dat::DatDatabase& db, std::uint32_t id) {
  const PlainOutcome outcome = plain_outcome(db, id);
  if (!outcome) return outcome.error();
  if (const Rgb* solid = std::get_if<Rgb>(&*outcome)) return fmt::format("solid [{}, {}, {}]", solid->r, solid->g, solid->b);
  // A textured surface is reduced to the single colour that dominant_colour picks from the decoded
  // pixels.
  const Rgb c = dominant_colour(std::get<dat::Bytes>(*outcome));
  return fmt::format("textured [{}, {}, {}]", c.r, c.g, c.b);
}

std::optional<dat::Bytes> plain_texture_pixels(const dat::DatDatabase& db, std::uint32_t id) {
  PlainOutcome outcome = plain_outcome(db, id);
  // A failure and a solid colour both give nullopt, so the result alone cannot tell them apart.
  if (!outcome || !std::holds_alternative<dat::Bytes>(*outcome)) return std::nullopt;
  // Moving out of the local outcome hands over the pixel buffer without copying it.
  return std::get<dat::Bytes>(std::move(*outcome));
}

}  // namespace huemark::testing
