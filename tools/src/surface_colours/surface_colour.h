#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "error/dat_error.h"
#include "error/record_read_error.h"
#include "file_type/palette.h"
#include "file_type/texture_decode_error.h"
#include "surface_colours/colour.h"
#include "utils/bytes.h"

namespace huemark {

enum class ColourSource { Solid, Textured };

struct ResolvedColour {
  Rgb colour;
  ColourSource source;
};

// Why one surface could not be resolved: the archive's, a record's or the texture
// decoder's error, or a message of our own. They stay the values they were raised as, and
// are formatted only for whoever shows them.
using ResolveError = std::variant<dat::DatError, dat::RecordReadError, dat::TextureDecodeError, std::string>;

// The error's text, exactly as the value prints it.
[[nodiscard]] std::string error_text(const ResolveError& error);

// The palette fetch behind the palette providers, from the result of reading file
// `palette_id`: the file decoded as a Palette, or a text "0x<id>: <reason>".
[[nodiscard]] std::expected<dat::Palette, std::string> palette_from_file(
    std::uint32_t palette_id, const std::expected<dat::ByteView, dat::DatError>& file);

}  // namespace huemark
