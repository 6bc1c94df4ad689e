#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_type/palette.h"
#include "file_type/pixel_format.h"
#include "lib/archive_reader.h"
#include "surface_colours/colour.h"
#include "surface_colours/dominant_colour.h"
#include "surface_colours/surface_colour.h"

namespace huemark {

// The step of a surface's resolution that failed.
enum class FailedStep {
  ReadSurface,
  DecodeSurface,
  ReadSurfaceTexture,
  DecodeSurfaceTexture,  // also a SurfaceTexture without mips
  ReadTexture,
  DecodeTexture,
  Palette,  // the palette could not be had: none named, or its fetch failed
  Pixels,   // the texture's pixels could not be converted
};

// "reading the surface", "getting the palette", ...: for people, after "failed ".
[[nodiscard]] std::string_view step_phrase(FailedStep step);
// "read_surface", "palette", ...: for machines.
[[nodiscard]] std::string_view step_key(FailedStep step);

// How far a textured surface's resolution got: the SurfaceTexture it names, the texture it
// uses (that SurfaceTexture's last mip) and what that texture is, and the palette in effect.
struct TexturePath {
  std::uint32_t surface_texture_id = 0;
  std::optional<std::uint32_t> texture_id;
  // Known once the texture has been decoded.
  std::optional<dat::PixelFormat> format;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Palettised textures: the palette used, and whether it was the surface's own.
  std::optional<std::uint32_t> palette_id;
  bool palette_is_surface_override = false;
  // How the colour came about, for a surface that resolved through its texture, when the
  // resolver was asked for the evidence.
  std::optional<ColourEvidence> evidence;
};

struct SurfaceFailure {
  FailedStep step;
  const ResolveError* error;  // valid during the callback that hands it over
};

// One surface's outcome, and the way there.
struct SurfaceResolution {
  std::uint32_t id = 0;
  std::expected<ResolvedColour, SurfaceFailure> result;
  std::optional<TexturePath> texture;  // for surfaces that name a SurfaceTexture
};

// Resolves surfaces to colours, remembering for the whole run what every SurfaceTexture,
// texture and palette came to, since surfaces share them: each is read and decoded once.
//
// What a textured surface resolves to depends only on the archive's bytes: which
// SurfaceTexture it names, that record's last texture, and the palette in effect (the
// surface's own for the palettised formats when it names one, else the texture's default;
// none for the other formats). A palettised texture is counted once, as how often each
// palette index occurs, and combined with each palette it is used with. Failures are
// remembered as failures, and every surface that meets one fails with it.
//
// Files are read through `reader`, one surface after another: the archive is mapped whole,
// so the order of reading costs nothing.
//
// With Findings::Evidence every textured colour comes with its evidence (TexturePath::evidence),
// counted by the same kernels in the same pass; a run that only wants colours leaves it out.
class SurfaceResolver {
 public:
  explicit SurfaceResolver(dat::ArchiveReader& reader, Findings findings = Findings::Colour)
      : reader_(reader), findings_(findings) {}

  // Resolves the surfaces `ids` names and calls done(resolution) for each, in order.
  void resolve(std::span<const std::uint32_t> ids, const std::function<void(const SurfaceResolution&)>& done);

  // The RGBA8 pixels a surface's colour was counted from: the texture `path` leads to, read
  // again and decoded with the palette in effect. For a surface that resolved through its
  // texture; anything else gives the error that stopped it.
  [[nodiscard]] std::expected<dat::Bytes, ResolveError> texture_pixels(const TexturePath& path);

  // What the resolver has decoded so far.
  struct Work {
    std::size_t surfaces = 0;
    std::size_t surface_textures = 0;
    std::size_t textures = 0;
    std::size_t palettes = 0;
    std::size_t palettised_colours = 0;  // palette index counts combined with a palette
  };
  [[nodiscard]] const Work& work() const noexcept { return work_; }

 private:
  struct Failure {
    FailedStep step;
    ResolveError error;
  };
  // What a texture comes to, whatever surface uses it.
  struct TextureSummary {
    // Known once the record has been decoded.
    std::optional<dat::PixelFormat> format;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<std::uint32_t> default_palette_id;
    // Why the texture gives no colour whatever the palette: reading or decoding the record,
    // or for the other formats, the pixels; for the palettised ones, whatever fails before the
    // palette is asked for.
    std::optional<Failure> failure;
    Rgb colour;  // the other formats
    std::optional<ColourEvidence> evidence;  // and its evidence, when asked for
    // The palettised formats: a failure that comes after the palette (the data too short),
    // or how often each index occurs.
    std::optional<dat::TextureDecodeError> after_palette;
    IndexUsage usage;
  };
  using PaletteKey = std::pair<std::uint32_t, std::uint32_t>;  // texture id, palette id
  struct PaletteKeyHash {
    std::size_t operator()(const PaletteKey& key) const noexcept {
      return std::hash<std::uint64_t>()(std::uint64_t{key.first} << 32 | key.second);
    }
  };

  // The last mip of SurfaceTexture `id`, read and decoded the first time it is asked for.
  [[nodiscard]] const std::expected<std::uint32_t, Failure>& last_mip(std::uint32_t id);
  // What texture `id` comes to, read and decoded the first time it is asked for.
  [[nodiscard]] const TextureSummary& texture(std::uint32_t id);
  // Palette `id`, read and decoded the first time it is asked for.
  [[nodiscard]] const std::expected<dat::Palette, std::string>& palette(std::uint32_t id);
  [[nodiscard]] TextureSummary summarise(std::expected<dat::ByteView, dat::DatError> file);
  // The colour of a palettised texture with palette `palette_id`, computed once per pair.
  struct PalettisedColour {
    Rgb colour;
    std::optional<ColourEvidence> evidence;  // when asked for
  };
  [[nodiscard]] const std::expected<PalettisedColour, ResolveError>& palettised_colour(std::uint32_t texture_id,
                                                                                     const TextureSummary& texture,
                                                                                     std::uint32_t palette_id);

  dat::ArchiveReader& reader_;
  Findings findings_;
  Work work_;
  std::unordered_map<std::uint32_t, std::expected<std::uint32_t, Failure>> surface_textures_;  // to its last mip
  std::unordered_map<std::uint32_t, TextureSummary> textures_;
  std::unordered_map<std::uint32_t, std::expected<dat::Palette, std::string>> palettes_;
  std::unordered_map<PaletteKey, std::expected<PalettisedColour, ResolveError>, PaletteKeyHash> palettised_colours_;
};

}  // namespace huemark
