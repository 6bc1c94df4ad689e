#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace huemark::testing {

// A PNG as libpng reads it back: its header fields and its rows exactly as stored.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  std::vector<std::uint8_t> stored;  // bytes per pixel as the colour type says, rows top first

  // The pixels as R, G, B, A: an 8-bit RGB image's with alpha 255, an 8-bit RGBA image's as
  // stored; empty for any other kind.
  [[nodiscard]] std::vector<std::uint8_t> rgba() const;
};

// The PNG at `path` read through libpng, or nothing when it cannot be read.
[[nodiscard]] std::optional<PngImage> read_png(const std::filesystem::path& path);

}  // namespace huemark::testing
