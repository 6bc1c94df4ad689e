/*
 * Resolves surface ids to colours in stages. The surface record gives either a solid colour or a
 * SurfaceTexture with a palette override. The SurfaceTexture gives its last mip, and that texture
 * is summarised once. A palettised texture's index counts are then combined with each palette in
 * effect. Every stage after the surface record is memoised in maps keyed by file id, or by texture
 * and palette pair, with failures included, so later surfaces and later resolve calls reuse them.
 * Each failure carries the FailedStep where it happened, which step_phrase and step_key render.
 */
#include "surface_colours/surface_resolver.h"

#include <cstdlib>

#include "file_type/surface.h"
#include "file_type/surface_texture.h"
#include "file_type/texture.h"

namespace huemark {
namespace {

// A surface after its own record: its colour, what it names, or why it is neither.
struct SurfaceStage {
  // Starts as Failed, so each early return in stage_surface only has to set the error.
  enum class Kind { Solid, Textured, Failed } kind = Kind::Failed;
  Rgb colour;
  std::uint32_t surface_texture_id = 0;
  std::uint32_t palette_id = 0;  // the surface's orig_palette_id
  // Stays ReadSurface until the file has been read, and stage_surface moves it to DecodeSurface
  // after that.
  FailedStep step = FailedStep::ReadSurface;
  std::optional<ResolveError> error;
};

// A colour value takes precedence over texture references, and a record with neither fails at
// DecodeSurface.
SurfaceStage stage_surface(const std::expected<dat::ByteView, dat::DatError>& file) {
  SurfaceStage stage;
  if (!file) {
    stage.error = file.error();
    return stage;
  }
  auto surface = dat::Surface::unpack(*file);
  stage.step = FailedStep::DecodeSurface;
  if (!surface) {
    stage.error = std::move(surface.error());
    return stage;
  }
  if (surface->color_value) {
    const std::uint32_t c = *surface->color_value;  // 0xAARRGGBB; alpha is not used
    stage.kind = SurfaceStage::Kind::Solid;
    // 0xFF336699 gives red 0x33, green 0x66 and blue 0x99, because each cast keeps only the low
    // byte after the shift.
    stage.colour = Rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                       static_cast<std::uint8_t>(c)};
    return stage;
  }
  if (!surface->texture_refs) {
    stage.error = std::string("neither solid nor textured");
    return stage;
  }
  stage.kind = SurfaceStage::Kind::Textured;
  stage.surface_texture_id = surface->texture_refs->orig_texture_id;
  stage.palette_id = surface->texture_refs->orig_palette_id;
  return stage;
}

// The palette id a palettised texture is decoded with on a surface naming `surface_palette`:
// the surface's own replaces the texture's default.
std::uint32_t palette_in_effect(dat::PixelFormat format, std::uint32_t default_palette, std::uint32_t surface_palette) {
  // Only palettised formats take an override, and 0 means the surface names none. A P8 texture
  // with default 0x04000001 uses 0x04000002 on a surface naming 0x04000002, and 0x04000001 on a
  // surface naming 0.
  return format.palettised() && surface_palette != 0 ? surface_palette : default_palette;
}

}  // namespace

std::string_view step_phrase(FailedStep step) {
  switch (step) {
    case FailedStep::ReadSurface:
      return "reading the surface";
    case FailedStep::DecodeSurface:
      return "decoding the surface";
    case FailedStep::ReadSurfaceTexture:
      return "reading its SurfaceTexture";
    case FailedStep::DecodeSurfaceTexture:
      return "decoding its SurfaceTexture";
    case FailedStep::ReadTexture:
      return "reading its texture";
    case FailedStep::DecodeTexture:
      return "decoding its texture";
    case FailedStep::Palette:
      return "getting the palette";
    case FailedStep::Pixels:
      return "converting the pixels";
  }
  std::abort();
}

std::string_view step_key(FailedStep step) {
  switch (step) {
    case FailedStep::ReadSurface:
      return "read_surface";
    case FailedStep::DecodeSurface:
      return "decode_surface";
    case FailedStep::ReadSurfaceTexture:
      return "read_surface_texture";
    case FailedStep::DecodeSurfaceTexture:
      return "decode_surface_texture";
    case FailedStep::ReadTexture:
      return "read_texture";
    case FailedStep::DecodeTexture:
      return "decode_texture";
    case FailedStep::Palette:
      return "palette";
    case FailedStep::Pixels:
      return "pixels";
  }
  std::abort();
}

// Builds a texture's summary once for all surfaces: its format and size, then either a
// direct-colour texture's colour or a palettised texture's index counts. Any failure is tagged
// with its step.
SurfaceResolver::TextureSummary SurfaceResolver::summarise(std::expected<dat::ByteView, dat::DatError> file) {
  TextureSummary summary;
  if (!file) {
    summary.failure = Failure{FailedStep::ReadTexture, std::move(file.error())};
    return summary;
  }
  // The pixels are only looked at here, while the file's bytes are there: no copy of them.
  auto texture = dat::TextureView::unpack(*file);
  if (!texture) {
    summary.failure = Failure{FailedStep::DecodeTexture, std::move(texture.error())};
    return summary;
  }
  // Counts only textures whose record decoded. Read and decode failures are remembered but not
  // counted.
  ++work_.textures;
  summary.format = texture->format();
  summary.width = texture->width;
  summary.height = texture->height;
  summary.default_palette_id = texture->default_palette_id;
  // Direct-colour formats are finished here, since no palette can change their colour.
  if (!summary.format->palettised()) {
    // The provider is never asked for these formats.
    const auto no_palette = [](std::uint32_t) -> std::expected<dat::Palette, std::string> {
      return std::unexpected(std::string("no palette"));
    };
    if (findings_ == Findings::Evidence) {
      auto found = dominant_colour_of_texture_with_evidence(*texture, no_palette);
      if (found) {
        summary.colour = found->colour;
        summary.evidence = found->evidence;
      } else {
        summary.failure = Failure{FailedStep::Pixels, std::move(found.error())};
      }
      return summary;
    }
    auto colour = dominant_colour_of_texture(*texture, no_palette);
    if (colour) {
      summary.colour = *colour;
    } else {
      summary.failure = Failure{FailedStep::Pixels, std::move(colour.error())};
    }
    return summary;
  }
  // The checks to_rgba8 makes, with a stand-in palette: what fails before the palette is
  // asked for fails whatever the palette; ShortRead comes only after it.
  const auto stand_in = [](std::uint32_t) -> std::expected<dat::Palette, std::string> { return dat::Palette{}; };
  // The provider hands indexed_image an empty Palette, so its checks run without fetching any real
  // palette.
  const auto image = texture->indexed_image(stand_in);
  if (image) {
    // Only the count of each index is kept, and the colour for each palette is computed later in
    // palettised_colour.
    summary.usage = count_index_usage(image->indices, image->bytes_per_index);
  } else if (image.error().kind() == dat::TextureDecodeError::Kind::ShortRead) {
    // Data that is too short is not failed here. Each surface reports it only after its own
    // palette has been fetched, so a palette failure is reported in its place.
    summary.after_palette = image.error();
  } else {
    // A texture that names no palette fails at the Palette step, and every other error fails at
    // Pixels.
    const bool no_palette = image.error().kind() == dat::TextureDecodeError::Kind::MissingPaletteId;
    summary.failure = Failure{no_palette ? FailedStep::Palette : FailedStep::Pixels, image.error()};
  }
  return summary;
}

const std::expected<SurfaceResolver::PalettisedColour, ResolveError>& SurfaceResolver::palettised_colour(
    std::uint32_t texture_id, const TextureSummary& texture, std::uint32_t palette_id) {
  // An empty entry is inserted first, so a repeat call for the same texture and palette returns
  // the stored result, failures included.
  const auto [found, added] = palettised_colours_.try_emplace(PaletteKey{texture_id, palette_id}, PalettisedColour{});
  if (!added) return found->second;
  const auto& palette = this->palette(palette_id);
  if (!palette) {
    // The palette failure is checked before the remembered short-data error, so a bad palette is
    // what such a texture reports.
    found->second = std::unexpected(dat::TextureDecodeError::palette_fetch(palette.error()));
  } else if (texture.after_palette) {
    found->second = std::unexpected(*texture.after_palette);
  } else if (findings_ == Findings::Evidence) {
    // Counted only when index counts are actually combined with a palette.
    ++work_.palettised_colours;
    auto colour = dominant_colour_with_evidence(texture.usage, *palette);
    if (colour) {
      found->second = PalettisedColour{colour->colour, colour->evidence};
    } else {
      found->second = std::unexpected(std::move(colour.error()));
    }
  } else {
    ++work_.palettised_colours;
    auto colour = dominant_colour(texture.usage, *palette);
    if (colour) {
      found->second = PalettisedColour{*colour, std::nullopt};
    } else {
      found->second = std::unexpected(std::move(colour.error()));
    }
  }
  return found->second;
}

// Decodes the texture that a path names again, in full. A surface that stopped before its texture
// id was known gets a message instead.
std::expected<dat::Bytes, ResolveError> SurfaceResolver::texture_pixels(const TexturePath& path) {
  if (!path.texture_id) return std::unexpected(std::string("the surface's texture is not known"));
  const auto file = reader_.get_file(*path.texture_id);
  if (!file) return std::unexpected(file.error());
  const auto texture = dat::TextureView::unpack(*file);
  if (!texture) return std::unexpected(texture.error());
  // The palette in effect, whichever the texture asks for: the surface's own may replace it.
  const auto provider = [&](std::uint32_t asked) -> std::expected<dat::Palette, std::string> {
    // A palette id recorded in the path replaces whatever the texture asks for. Without one, the
    // texture's own request is used, and either way the lookup goes through the palette memo.
    return palette(path.palette_id.value_or(asked));
  };
  auto pixels = texture->to_rgba8(provider);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  return std::move(*pixels);
}

// Memoises success and failure alike, so a broken SurfaceTexture is read only once.
const std::expected<std::uint32_t, SurfaceResolver::Failure>& SurfaceResolver::last_mip(std::uint32_t id) {
  const auto known = surface_textures_.find(id);
  if (known != surface_textures_.end()) return known->second;
  // This reference into the map stays valid across later insertions, so callers may hold it while
  // making other lookups.
  auto& entry = surface_textures_[id];
  const auto file = reader_.get_file(id);
  if (!file) {
    entry = std::unexpected(Failure{FailedStep::ReadSurfaceTexture, file.error()});
    return entry;
  }
  auto record = dat::SurfaceTexture::unpack(*file);
  // Counted once the file has been read, whether or not the record decodes.
  ++work_.surface_textures;
  if (!record) {
    entry = std::unexpected(Failure{FailedStep::DecodeSurfaceTexture, std::move(record.error())});
  } else if (record->textures.empty()) {
    entry = std::unexpected(Failure{FailedStep::DecodeSurfaceTexture, std::string("SurfaceTexture has no mips")});
  } else {
    entry = record->textures.back();
  }
  return entry;
}

const SurfaceResolver::TextureSummary& SurfaceResolver::texture(std::uint32_t id) {
  const auto known = textures_.find(id);
  if (known != textures_.end()) return known->second;
  // summarise runs only on a miss, and the stored summary is returned by reference from the map.
  return textures_.emplace(id, summarise(reader_.get_file(id))).first->second;
}

const std::expected<dat::Palette, std::string>& SurfaceResolver::palette(std::uint32_t id) {
  const auto known = palettes_.find(id);
  if (known != palettes_.end()) return known->second;
  auto palette = palette_from_file(id, reader_.get_file(id));
  // Only palettes that decoded are counted. Failed fetches are still memoised, so they are never
  // retried.
  if (palette) ++work_.palettes;
  return palettes_.emplace(id, std::move(palette)).first->second;
}

// Calls done exactly once per id, whatever happens to it. The caches filled here persist into
// later calls.
void SurfaceResolver::resolve(std::span<const std::uint32_t> ids,
                              const std::function<void(const SurfaceResolution&)>& done) {
  for (const std::uint32_t id : ids) {
    ++work_.surfaces;
    const SurfaceStage stage = stage_surface(reader_.get_file(id));
    // The texture path stays empty for solid surfaces and for those failing on their own record.
    SurfaceResolution resolution{.id = id, .result = ResolvedColour{}, .texture = std::nullopt};
    const auto fail = [&](FailedStep step, const ResolveError& error) {
      // The pointer refers either to stage.error, which lives until this iteration ends, or to a
      // memo entry, whose address the map keeps stable. Both outlive the callback.
      resolution.result = std::unexpected(SurfaceFailure{step, &error});
      done(resolution);
    };
    if (stage.kind == SurfaceStage::Kind::Failed) {
      fail(stage.step, *stage.error);
      continue;
    }
    if (stage.kind == SurfaceStage::Kind::Solid) {
      resolution.result = ResolvedColour{stage.colour, ColourSource::Solid};
      done(resolution);
      continue;
    }
    // From here on the surface is textured, and the path is filled in as far as resolution gets.
    TexturePath& path = resolution.texture.emplace();
    path.surface_texture_id = stage.surface_texture_id;
    const auto& mip = last_mip(stage.surface_texture_id);
    if (!mip) {
      fail(mip.error().step, mip.error().error);
      continue;
    }
    path.texture_id = *mip;
    const TextureSummary& summary = texture(*mip);
    path.format = summary.format;
    path.width = summary.width;
    path.height = summary.height;
    if (summary.failure) {
      fail(summary.failure->step, summary.failure->error);
      continue;
    }
    if (!summary.format->palettised()) {
      resolution.result = ResolvedColour{summary.colour, ColourSource::Textured};
      path.evidence = summary.evidence;
      done(resolution);
      continue;
    }
    // The texture record decoded, so summarise set default_palette_id before any later step could
    // fail.
    const std::uint32_t palette_id = palette_in_effect(*summary.format, *summary.default_palette_id, stage.palette_id);
    path.palette_id = palette_id;
    // Records whether the surface named a palette, even when it equals the texture's default.
    path.palette_is_surface_override = stage.palette_id != 0;
    const auto& colour = palettised_colour(*mip, summary, palette_id);
    if (!colour) {
      // The stored error is read as a TextureDecodeError. Its PaletteFetch kind maps to the
      // Palette step, and any other kind to the Pixels step.
      const auto& error = std::get<dat::TextureDecodeError>(colour.error());
      fail(error.kind() == dat::TextureDecodeError::Kind::PaletteFetch ? FailedStep::Palette : FailedStep::Pixels,
           colour.error());
      continue;
    }
    resolution.result = ResolvedColour{colour->colour, ColourSource::Textured};
    path.evidence = colour->evidence;
    done(resolution);
  }
}

}  // namespace huemark
