// The decoding half of the floor a run is measured against: a plain decode to RGBA8 of the
// texture of every textured surface, once per surface as a run resolves them (surfaces that
// share a texture decode it again). The surfaces, SurfaceTextures, textures and palettes
// are read out of the archive first; only the decoding is timed. The decoders are written
// here the straightforward way, so the floor does not depend on the library's decoders.
// Surfaces that fail anywhere are left out. With --squish the block-compressed textures go
// through libsquish's DecompressImage (on one thread) instead of the decoder written here:
// the peer the DXT decoders are measured against, and the plain decoder most programs use.
//
//   plain_decode_floor [--squish] ARCHIVE.dat
//
// Prints "<seconds of decoding> <surfaces decoded> <pixels>", the seconds with 4 decimals.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <omp.h>
#include <squish.h>

#include "file_type/palette.h"
#include "file_type/surface.h"
#include "file_type/surface_texture.h"
#include "file_type/texture.h"
#include "lib/archive_reader.h"
#include "lib/dat_database.h"
#include "utils/bytes.h"

namespace {

using dat::Bytes;
using dat::ByteView;

constexpr std::uint32_t kDxt1 = 0x31545844;  // "DXT1" read as a little-endian u32
constexpr std::uint32_t kDxt3 = 0x33545844;
constexpr std::uint32_t kDxt5 = 0x35545844;
constexpr std::uint32_t kR8G8B8 = 20;
constexpr std::uint32_t kA8R8G8B8 = 21;
constexpr std::uint32_t kA8 = 28;
constexpr std::uint32_t kP8 = 41;
constexpr std::uint32_t kIndex16 = 101;
constexpr std::uint32_t kLscapeR8G8B8 = 243;
constexpr std::uint32_t kLscapeAlpha = 244;

// Larger images are left out, as the library refuses block images beyond 1 GiB of RGBA8.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// Reads the files `ids` names, ascending and each once, and keeps what `decode` makes of
// each file that reads and decodes.
template <class T, class Decode>
std::map<std::uint32_t, T> read_all(const dat::DatDatabase& db, std::vector<std::uint32_t> ids, Decode decode) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<std::uint32_t, T> kept;
  dat::ArchiveReader reader(db);
  for (const std::uint32_t id : ids) {
    const auto file = reader.get_file(id);
    if (!file) continue;
    auto value = decode(*file);
    if (value) kept.emplace(id, std::move(*value));
  }
  return kept;
}

// ---- The decoders: each writes 4 * width * height bytes of R, G, B, A into `out`, or
// returns false when the stored data does not hold the image.

// 5-bit and 6-bit channels to 8 bits by repeating their top bits.
std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// One 8-byte colour block into `tile` (16 texels, row by row). `four_colours` is DXT3's and
// DXT5's rule; DXT1 has three colours and transparent black unless colour 0 > colour 1.
void decode_colour_block(const std::uint8_t* block, bool four_colours, std::uint8_t tile[16][4]) {
  const unsigned c0 = block[0] | (block[1] << 8);
  const unsigned c1 = block[2] | (block[3] << 8);
  // Stored 5:6:5: red in bits 11 to 15, green in bits 5 to 10, blue in bits 0 to 4.
  const auto expand = [](unsigned c, std::uint8_t* rgba) {
    rgba[0] = widen5(c >> 11);
    rgba[1] = widen6((c >> 5) & 63);
    rgba[2] = widen5(c & 31);
    rgba[3] = 255;
  };
  std::uint8_t table[4][4];
  expand(c0, table[0]);
  expand(c1, table[1]);
  const bool four = four_colours || c0 > c1;
  for (int c = 0; c < 3; ++c) {
    if (four) {
      table[2][c] = static_cast<std::uint8_t>((2 * table[0][c] + table[1][c]) / 3);  // 2/3 C0 + 1/3 C1
      table[3][c] = static_cast<std::uint8_t>((table[0][c] + 2 * table[1][c]) / 3);  // 1/3 C0 + 2/3 C1
    } else {
      table[2][c] = static_cast<std::uint8_t>((table[0][c] + table[1][c]) / 2);  // 1/2 C0 + 1/2 C1
      table[3][c] = 0;
    }
  }
  table[2][3] = 255;
  table[3][3] = four ? 255 : 0;
  const std::uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t{block[7]} << 24);
  for (int p = 0; p < 16; ++p) std::memcpy(tile[p], table[(indices >> (2 * p)) & 3], 4);
}

// DXT3's explicit alpha: texel p's four bits, times 17.
void decode_dxt3_alpha(const std::uint8_t* block, std::uint8_t tile[16][4]) {
  for (int p = 0; p < 16; ++p) tile[p][3] = static_cast<std::uint8_t>(((block[p / 2] >> (4 * (p % 2))) & 15) * 17);
}

// DXT5's interpolated alpha: eight values from A0 and A1, or six and then 0 and 255.
void decode_dxt5_alpha(const std::uint8_t* block, std::uint8_t tile[16][4]) {
  const unsigned a0 = block[0];
  const unsigned a1 = block[1];
  unsigned table[8] = {a0, a1};
  if (a0 > a1) {
    for (unsigned i = 2; i < 8; ++i) table[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (unsigned i = 2; i < 6; ++i) table[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  std::uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int p = 0; p < 16; ++p) tile[p][3] = static_cast<std::uint8_t>(table[(indices >> (3 * p)) & 7]);
}

bool use_squish = false;

bool decode_blocks(const dat::Texture& texture, std::size_t block_size, std::uint8_t* out) {
  const auto width = static_cast<std::size_t>(texture.width);
  const auto height = static_cast<std::size_t>(texture.height);
  const std::size_t blocks_per_row = (width + 3) / 4;
  const ByteView data = texture.source_data;
  // libsquish reads every block the image needs, so it takes only textures that hold them.
  if (use_squish && data.size() / block_size >= blocks_per_row * ((height + 3) / 4)) {
    const int flags = texture.format_raw == kDxt1 ? squish::kDxt1 : texture.format_raw == kDxt3 ? squish::kDxt3
                                                                                                : squish::kDxt5;
    squish::DecompressImage(out, static_cast<int>(width), static_cast<int>(height), data.data(), flags);
    return true;
  }
  // Pixels that no stored block covers stay transparent black.
  const std::size_t blocks = data.size() / block_size;
  if (blocks < blocks_per_row * ((height + 3) / 4)) std::memset(out, 0, 4 * width * height);
  for (std::size_t by = 0; by < (height + 3) / 4; ++by) {
    for (std::size_t bx = 0; bx < blocks_per_row; ++bx) {
      const std::size_t k = by * blocks_per_row + bx;
      if (k >= blocks) return true;
      const std::uint8_t* block = data.data() + k * block_size;
      std::uint8_t tile[16][4];
      if (block_size == 8) {
        decode_colour_block(block, false, tile);
      } else {
        decode_colour_block(block + 8, true, tile);
        if (texture.format_raw == kDxt3) {
          decode_dxt3_alpha(block, tile);
        } else {
          decode_dxt5_alpha(block, tile);
        }
      }
      for (std::size_t y = 0; y < 4 && 4 * by + y < height; ++y) {
        for (std::size_t x = 0; x < 4 && 4 * bx + x < width; ++x) {
          std::memcpy(out + 4 * ((4 * by + y) * width + 4 * bx + x), tile[4 * y + x], 4);
        }
      }
    }
  }
  return true;
}

bool decode_direct(const dat::Texture& texture, std::size_t pixels, std::uint8_t* out) {
  const std::uint8_t* in = texture.source_data.data();
  const std::size_t stored = texture.source_data.size();
  switch (texture.format_raw) {
    case kR8G8B8:  // blue, green, red
      if (stored / 3 < pixels) return false;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t pixel[4] = {in[3 * i + 2], in[3 * i + 1], in[3 * i], 255};
        std::memcpy(out + 4 * i, pixel, 4);
      }
      return true;
    case kLscapeR8G8B8:  // red, green, blue
      if (stored / 3 < pixels) return false;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t pixel[4] = {in[3 * i], in[3 * i + 1], in[3 * i + 2], 255};
        std::memcpy(out + 4 * i, pixel, 4);
      }
      return true;
    case kA8R8G8B8:  // blue, green, red, alpha
      if (stored / 4 < pixels) return false;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t pixel[4] = {in[4 * i + 2], in[4 * i + 1], in[4 * i], in[4 * i + 3]};
        std::memcpy(out + 4 * i, pixel, 4);
      }
      return true;
    case kA8:
    case kLscapeAlpha:  // one grey level, made opaque
      if (stored < pixels) return false;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t pixel[4] = {in[i], in[i], in[i], 255};
        std::memcpy(out + 4 * i, pixel, 4);
      }
      return true;
    default:
      return false;
  }
}

bool decode_palettised(const dat::Texture& texture, const dat::Palette& palette, std::size_t pixels,
                       std::uint8_t* out) {
  const bool wide = texture.format_raw == kIndex16;
  const std::uint8_t* in = texture.source_data.data();
  if (texture.source_data.size() / (wide ? 2 : 1) < pixels) return false;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t index = wide ? dat::load_u16le(in + 2 * i) : in[i];
    if (index >= palette.colors.size()) return false;
    const std::uint32_t colour = palette.colors[index];  // 0xAARRGGBB
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                   static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 24)};
    std::memcpy(out + 4 * i, pixel, 4);
  }
  return true;
}

// Decodes `texture` into `out`, resized to its RGBA8 size; false when it does not decode.
bool decode(const dat::Texture& texture, const dat::Palette* palette, Bytes& out) {
  if (texture.width < 0 || texture.height < 0) return false;
  const std::uint64_t pixels = std::uint64_t(texture.width) * std::uint64_t(texture.height);
  if (pixels > kMaxPixels) return false;
  out.resize(4 * pixels);
  switch (texture.format_raw) {
    case kDxt1:
      return decode_blocks(texture, 8, out.data());
    case kDxt3:
    case kDxt5:
      return decode_blocks(texture, 16, out.data());
    case kP8:
    case kIndex16:
      return palette != nullptr && decode_palettised(texture, *palette, pixels, out.data());
    default:
      return decode_direct(texture, pixels, out.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  use_squish = argc == 3 && std::string_view(argv[1]) == "--squish";
  if (use_squish) {
    --argc;
    ++argv;
    omp_set_num_threads(1);  // one core, as a run has
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: plain_decode_floor [--squish] ARCHIVE.dat\n");
    return 2;
  }
  auto db = dat::DatDatabase::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s", fmt::format("plain_decode_floor: {}\n", db.error().text()).c_str());
    return 1;
  }

  std::vector<std::uint32_t> surface_ids;
  for (const auto& [id, entry] : db->files()) {
    if (id >> 24 == 0x08) surface_ids.push_back(id);
  }
  const auto surfaces = read_all<dat::TextureRefs>(*db, surface_ids, [](ByteView bytes) {
    auto surface = dat::Surface::unpack(bytes);
    return surface && surface->texture_refs ? std::optional(*surface->texture_refs) : std::nullopt;
  });

  std::vector<std::uint32_t> wanted;
  for (const auto& [id, refs] : surfaces) wanted.push_back(refs.orig_texture_id);
  const auto last_mips = read_all<std::uint32_t>(*db, wanted, [](ByteView bytes) {
    auto mips = dat::SurfaceTexture::unpack(bytes);
    return mips && !mips->textures.empty() ? std::optional(mips->textures.back()) : std::nullopt;
  });

  wanted.clear();
  for (const auto& [id, texture_id] : last_mips) wanted.push_back(texture_id);
  const auto textures = read_all<dat::Texture>(*db, wanted, [](ByteView bytes) {
    auto texture = dat::Texture::unpack(bytes);
    return texture ? std::optional(std::move(*texture)) : std::nullopt;
  });

  // The work in surface order: each textured surface's texture and the palette in effect.
  struct Work {
    const dat::Texture* texture;
    std::uint32_t palette_id;  // 0 for the kinds without a palette
  };
  std::vector<Work> work;
  wanted.clear();
  for (const auto& [id, refs] : surfaces) {
    const auto mips = last_mips.find(refs.orig_texture_id);
    if (mips == last_mips.end()) continue;
    const auto texture = textures.find(mips->second);
    if (texture == textures.end()) continue;
    std::uint32_t palette_id = 0;
    if (texture->second.format_raw == kP8 || texture->second.format_raw == kIndex16) {
      palette_id = refs.orig_palette_id != 0 ? refs.orig_palette_id : texture->second.default_palette_id.value_or(0);
      if (palette_id == 0) continue;
      wanted.push_back(palette_id);
    }
    work.push_back(Work{&texture->second, palette_id});
  }
  const auto palettes = read_all<dat::Palette>(*db, wanted, [](ByteView bytes) {
    auto palette = dat::Palette::unpack(bytes);
    return palette ? std::optional(std::move(*palette)) : std::nullopt;
  });

  Bytes rgba;
  std::uint64_t decoded = 0;
  std::uint64_t pixels = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Work& item : work) {
    const dat::Palette* palette = nullptr;
    if (item.palette_id != 0) {
      const auto found = palettes.find(item.palette_id);
      if (found == palettes.end()) continue;
      palette = &found->second;
    }
    if (!decode(*item.texture, palette, rgba)) continue;
    // The decoded bytes count as used, so no decode can be left out.
    asm volatile("" : : "r"(rgba.data()) : "memory");
    ++decoded;
    pixels += rgba.size() / 4;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s", fmt::format("{:.4f} {} {}\n", seconds, decoded, pixels).c_str());
  return 0;
}
