/*
 * Turns resolution errors into text, and reads a palette file into a Palette. Either failure of
 * the palette fetch is tagged with the palette id in eight hex digits.
 */
#include "surface_colours/surface_colour.h"

#include <fmt/format.h>

namespace huemark {

std::string error_text(const ResolveError& error) {
  struct Text {
    std::string operator()(const dat::DatError& e) const { return e.text(); }
    std::string operator()(const dat::RecordReadError& e) const { return e.text(); }
    std::string operator()(const dat::TextureDecodeError& e) const { return e.text(); }
    std::string operator()(const std::string& message) const { return message; }
  };
  // Each archive error prints through its own text(), and a plain message is already text.
  return std::visit(Text{}, error);
}

std::expected<dat::Palette, std::string> palette_from_file(std::uint32_t palette_id,
                                                           const std::expected<dat::ByteView, dat::DatError>& file) {
  // A failed read of id 0x04000009 gives "0x04000009: " followed by the archive's text.
  if (!file) return std::unexpected(fmt::format("0x{:08X}: {}", palette_id, file.error().text()));
  auto palette = dat::Palette::unpack(*file);
  if (!palette) return std::unexpected(fmt::format("0x{:08X}: {}", palette_id, palette.error().text()));
  return std::move(*palette);
}

}  // namespace huemark
