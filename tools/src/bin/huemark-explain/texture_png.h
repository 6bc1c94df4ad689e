#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "surface_colours/run_error.h"

namespace huemark {

// The file that shows one decoded texture: "0x06000031.png" for a texture without a palette,
// "0x06000031_0x04000002.png" for a palettised one with the palette that was in effect, since
// the same texture looks different under another palette. Surfaces that share the pair share
// the file.
[[nodiscard]] std::string texture_png_name(std::uint32_t texture_id, std::optional<std::uint32_t> palette_id);

// Creates `dir` and its missing ancestors (mode 0777 under the process's mask); a directory
// that is there already is fine, and an empty path is the working directory. Fails as
// "create dir <dir>" with the system's error.
[[nodiscard]] std::expected<void, RunError> create_texture_directory(const std::filesystem::path& dir);

// How hard a texture's PNG is compressed. kFast is what huemark-explain writes: zlib level 1
// and no row filters. On the benchmark's 256x256 textures (huemark_benchmarks texture_png) it
// takes 3 to 6 times less CPU than libpng's default (level 6, each row's best filter chosen;
// 1.5 times less on R8G8B8 noise); its file is half as large again for a smooth image, and
// up to half the size for noisy ones, whose rows filters only make noisier. The files are
// looked at on the machine that made them, not shipped, so time counts for more than bytes.
enum class PngEffort { kFast, kLibraryDefault };

// Writes `rgba` (4 x width x height bytes: R, G, B, A per pixel, rows top first) as the PNG
// `dir`/`name`: 8-bit RGB when every pixel is opaque, 8-bit RGBA otherwise, not interlaced.
//
// The file appears whole or not at all: the PNG goes to a temporary file in `dir` that is
// renamed to `name` once written, so a page reading the directory meanwhile never sees half
// an image, and a failed write leaves neither the temporary file nor a partial `name`. The
// file is not synced to the disk: these are views for people, made again by the next run.
//
// `dir` must exist (create_texture_directory). A texture with no pixels cannot be a PNG and
// is refused. Errors read "write <dir/name>" with the system's error, or the encoder's, as
// the cause.
[[nodiscard]] std::expected<void, RunError> write_texture_png(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width, std::uint32_t height,
                                                              const std::filesystem::path& dir, std::string_view name,
                                                              PngEffort effort = PngEffort::kFast);

}  // namespace huemark
