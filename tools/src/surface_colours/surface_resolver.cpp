#include "surface_colours/surface_resolver.h"

#include <cstdlib>
#include <unordered_set>

#include "file_type/surface.h"
#include "file_type/surface_texture.h"
#include "file_type/texture.h"

namespace huemark {
namespace {

// A surface after its own record: its colour, what it names, or why it is neither.
struct SurfaceStage {
  enum class Kind { Solid, Textured, Failed } kind = Kind::Failed;
  Rgb colour;
  std::uint32_t surface_texture_id = 0;
  std::uint32_t palette_id = 0;  // the surface's orig_palette_id
  FailedStep step = FailedStep::ReadSurface;
  std::optional<ResolveError> error;
};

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

// Ids in the order first asked for, each once.
class Wanted {
 public:
  void add(std::uint32_t id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  [[nodiscard]] const std::vector<std::uint32_t>& ids() const { return ids_; }

 private:
  std::unordered_set<std::uint32_t> seen_;
  std::vector<std::uint32_t> ids_;
};

// The palette id a palettised texture is decoded with on a surface naming `surface_palette`:
// the surface's own replaces the texture's default.
std::uint32_t palette_in_effect(dat::PixelFormat format, std::uint32_t default_palette, std::uint32_t surface_palette) {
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
  ++work_.textures;
  summary.format = texture->format();
  summary.width = texture->width;
  summary.height = texture->height;
  summary.default_palette_id = texture->default_palette_id;
  if (!summary.format->palettised()) {
    // The provider is never asked for these formats.
    const auto no_palette = [](std::uint32_t) -> std::expected<dat::Palette, std::string> {
      return std::unexpected(std::string("no palette"));
    };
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
  const auto image = texture->indexed_image(stand_in);
  if (image) {
    summary.usage = count_index_usage(image->indices, image->bytes_per_index);
  } else if (image.error().kind() == dat::TextureDecodeError::Kind::ShortRead) {
    summary.after_palette = image.error();
  } else {
    const bool no_palette = image.error().kind() == dat::TextureDecodeError::Kind::MissingPaletteId;
    summary.failure = Failure{no_palette ? FailedStep::Palette : FailedStep::Pixels, image.error()};
  }
  return summary;
}

const std::expected<Rgb, ResolveError>& SurfaceResolver::palettised_colour(std::uint32_t texture_id,
                                                                            const TextureSummary& texture,
                                                                            std::uint32_t palette_id) {
  const auto [found, added] = palettised_colours_.try_emplace(PaletteKey{texture_id, palette_id}, Rgb{});
  if (!added) return found->second;
  const auto& palette = palettes_.at(palette_id);
  if (!palette) {
    found->second = std::unexpected(dat::TextureDecodeError::palette_fetch(palette.error()));
  } else if (texture.after_palette) {
    found->second = std::unexpected(*texture.after_palette);
  } else {
    ++work_.palettised_colours;
    auto colour = dominant_colour(texture.usage, *palette);
    if (colour) {
      found->second = *colour;
    } else {
      found->second = std::unexpected(std::move(colour.error()));
    }
  }
  return found->second;
}

void SurfaceResolver::resolve(std::span<const std::uint32_t> ids,
                              const std::function<void(const SurfaceResolution&)>& done) {
  // The surfaces themselves.
  std::vector<SurfaceStage> stages(ids.size());
  db_.read_files(ids, [&](std::size_t i, std::expected<dat::ByteView, dat::DatError> file) {
    ++work_.surfaces;
    stages[i] = stage_surface(file);
  });

  // Their SurfaceTextures, those not known yet.
  Wanted surface_textures;
  for (const SurfaceStage& stage : stages) {
    if (stage.kind == SurfaceStage::Kind::Textured && !surface_textures_.contains(stage.surface_texture_id)) {
      surface_textures.add(stage.surface_texture_id);
    }
  }
  db_.read_files(surface_textures.ids(), [&](std::size_t i, std::expected<dat::ByteView, dat::DatError> file) {
    auto& entry = surface_textures_[surface_textures.ids()[i]];
    if (!file) {
      entry = std::unexpected(Failure{FailedStep::ReadSurfaceTexture, std::move(file.error())});
      return;
    }
    auto record = dat::SurfaceTexture::unpack(*file);
    ++work_.surface_textures;
    if (!record) {
      entry = std::unexpected(Failure{FailedStep::DecodeSurfaceTexture, std::move(record.error())});
    } else if (record->textures.empty()) {
      entry = std::unexpected(Failure{FailedStep::DecodeSurfaceTexture, std::string("SurfaceTexture has no mips")});
    } else {
      entry = record->textures.back();
    }
  });

  // Their textures, those not known yet.
  Wanted textures;
  for (const SurfaceStage& stage : stages) {
    if (stage.kind != SurfaceStage::Kind::Textured) continue;
    const auto& mip = surface_textures_.at(stage.surface_texture_id);
    if (mip && !textures_.contains(*mip)) textures.add(*mip);
  }
  db_.read_files(textures.ids(), [&](std::size_t i, std::expected<dat::ByteView, dat::DatError> file) {
    const std::uint32_t id = textures.ids()[i];
    textures_.insert_or_assign(id, summarise(std::move(file)));
  });

  // The palettes in effect, those not known yet.
  Wanted palettes;
  for (const SurfaceStage& stage : stages) {
    if (stage.kind != SurfaceStage::Kind::Textured) continue;
    const auto& mip = surface_textures_.at(stage.surface_texture_id);
    if (!mip) continue;
    const TextureSummary& texture = textures_.at(*mip);
    if (texture.failure || !texture.format->palettised()) continue;
    const std::uint32_t palette = palette_in_effect(*texture.format, *texture.default_palette_id, stage.palette_id);
    if (!palettes_.contains(palette)) palettes.add(palette);
  }
  db_.read_files(palettes.ids(), [&](std::size_t i, std::expected<dat::ByteView, dat::DatError> file) {
    const std::uint32_t id = palettes.ids()[i];
    auto palette = palette_from_file(id, file);
    if (palette) ++work_.palettes;
    palettes_.insert_or_assign(id, std::move(palette));
  });

  // Each surface's outcome, in order.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const SurfaceStage& stage = stages[i];
    SurfaceResolution resolution{.id = ids[i], .result = ResolvedColour{}, .texture = std::nullopt};
    const auto fail = [&](FailedStep step, const ResolveError& error) {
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
    TexturePath& path = resolution.texture.emplace();
    path.surface_texture_id = stage.surface_texture_id;
    const auto& mip = surface_textures_.at(stage.surface_texture_id);
    if (!mip) {
      fail(mip.error().step, mip.error().error);
      continue;
    }
    path.texture_id = *mip;
    const TextureSummary& texture = textures_.at(*mip);
    path.format = texture.format;
    path.width = texture.width;
    path.height = texture.height;
    if (texture.failure) {
      fail(texture.failure->step, texture.failure->error);
      continue;
    }
    if (!texture.format->palettised()) {
      resolution.result = ResolvedColour{texture.colour, ColourSource::Textured};
      done(resolution);
      continue;
    }
    const std::uint32_t palette = palette_in_effect(*texture.format, *texture.default_palette_id, stage.palette_id);
    path.palette_id = palette;
    path.palette_is_surface_override = stage.palette_id != 0;
    const auto& colour = palettised_colour(*mip, texture, palette);
    if (!colour) {
      const auto& error = std::get<dat::TextureDecodeError>(colour.error());
      fail(error.kind() == dat::TextureDecodeError::Kind::PaletteFetch ? FailedStep::Palette : FailedStep::Pixels,
           colour.error());
      continue;
    }
    resolution.result = ResolvedColour{*colour, ColourSource::Textured};
    done(resolution);
  }
}

}  // namespace huemark
