#include "every_kind_of_surface.h"

#include "archive_writer.h"
#include "record_writer.h"

namespace huemark::testing {
namespace {

using dat::Bytes;
using dat::testing::ArchiveBuilder;
using dat::testing::ByteWriter;
using namespace dat::testing::format_id;

Bytes repeat(std::initializer_list<std::uint8_t> pixel, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pixel);
  return out;
}

// A DXT colour block: two 5:6:5 colours and sixteen 2-bit indices.
void colour_block(ByteWriter& w, std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
  w.u16(c0).u16(c1).u32(indices);
}

}  // namespace

dat::Bytes every_kind_of_surface() {
  ArchiveBuilder builder({.block_size = 64, .max_entries_per_node = 4, .placement = dat::testing::Placement::scatter(11)});
  using namespace dat::testing;
  auto textured = [&](std::uint32_t surface, std::uint32_t texture_bytes_id, Bytes texture_bytes,
                      std::uint32_t surface_palette = 0, bool compressed = false) {
    const std::uint32_t mips = 0x05000000 | (surface & 0xFFFF);
    // Only the last mip is read: the first two do not even exist.
    builder.add_file(surface, textured_surface(mips, surface_palette));
    builder.add_file(mips, surface_texture(mips, {0x05EEEE01, 0x05EEEE02, texture_bytes_id}));
    builder.add_file(texture_bytes_id, std::move(texture_bytes), {.compressed = compressed});
  };

  // Solid surfaces, including the smallest and the largest surface id.
  builder.add_file(0x08000000, solid_surface(0x00000000));
  builder.add_file(0x08000001, solid_surface(0xFF123456));
  builder.add_file(0x08000002, solid_surface(0x00ABCDEF, 0x19), {.compressed = true});
  builder.add_file(0x08FFFFFF, solid_surface(0xFFFFFFFF));

  // Direct colour: stored B, G, R for R8G8B8 and R, G, B for the landscape kind.
  textured(0x08000010, 0x06000010, texture(0x06000010, 5, 5, kR8G8B8, repeat({0x10, 0x20, 0x30}, 25)));
  textured(0x08000011, 0x06000011, texture(0x06000011, 1, 1, kA8R8G8B8, Bytes{1, 2, 3, 255}));
  textured(0x08000012, 0x06000012, texture(0x06000012, 2, 1, kA8R8G8B8, repeat({50, 60, 70, 127}, 2)));
  textured(0x08000013, 0x06000013, texture(0x06000013, 3, 3, kLscapeR8G8B8, repeat({200, 100, 50}, 9)));
  textured(0x08000014, 0x06000014, texture(0x06000014, 2, 2, kA8, Bytes{7, 7, 7, 200}));
  textured(0x08000015, 0x06000015, texture(0x06000015, 1, 1, kLscapeAlpha, Bytes{0x99, 0xEE}));

  // Palettised: the texture's own palette, and the surface's palette in its place.
  builder.add_file(0x04000001, palette(0x04000001, {0xFF0000FF, 0x80FF0000, 0x00FFFFFF}));
  builder.add_file(0x04000002, palette(0x04000002, {0xFF00FF00, 0xFF0000FF, 0xFF00FF00}), {.compressed = true});
  textured(0x08000016, 0x06000016, texture(0x06000016, 4, 1, kP8, Bytes{1, 1, 0, 2}, 0x04000001));
  textured(0x08000017, 0x06000017, texture(0x06000017, 4, 1, kP8, Bytes{1, 1, 0, 2}, 0x04000001), 0x04000002);
  std::vector<std::uint32_t> big_palette(514, 0xFF000000);
  big_palette[513] = 0xFF102030;
  builder.add_file(0x04000003, palette(0x04000003, big_palette));
  textured(0x08000018, 0x06000018, texture(0x06000018, 2, 1, kIndex16, Bytes{0x01, 0x02, 0x01, 0x02}, 0x04000003));
  // A direct-colour texture ignores the surface's palette, even one that does not exist.
  textured(0x08000019, 0x06000019, texture(0x06000019, 1, 1, kA8, Bytes{42}), 0x04DEAD00);

  // Block-compressed, with partial edge blocks.
  ByteWriter dxt1;
  for (int block = 0; block < 4; ++block) colour_block(dxt1, 0xFFFF, 0x0000, 0xAAAAAAAA);  // index 2: 170 grey
  textured(0x0800001A, 0x0600001A, texture(0x0600001A, 5, 5, kDxt1, dxt1.data()));
  ByteWriter dxt3;
  dxt3.bytes(Bytes(8, 0x88));                    // alpha 8 * 17 = 136 everywhere
  colour_block(dxt3, 20 << 11, 0x0000, 0);       // red 20 expands to 164
  textured(0x0800001B, 0x0600001B, texture(0x0600001B, 4, 4, kDxt3, dxt3.data()));
  ByteWriter dxt5;
  // Alpha 255 / 0 in eight-value mode: texels 0-7 take index 0 (255), texels 8-15 index 7 (36).
  dxt5.u8(255).u8(0).u16(0).u32(0xFFFFFF00);
  // Texels 0-7 take colour 1 (blue), texels 8-15 colour 0 (green): only blue is opaque enough.
  colour_block(dxt5, 0x07E0, 0x001F, 0x00005555);
  textured(0x0800001C, 0x0600001C, texture(0x0600001C, 4, 4, kDxt5, dxt5.data()));
  ByteWriter dxt1_transparent;
  colour_block(dxt1_transparent, 0x1234, 0x1234, 0xFFFFFFFF);  // equal colours: index 3 is transparent
  textured(0x0800001D, 0x0600001D, texture(0x0600001D, 1, 1, kDxt1, dxt1_transparent.data()));

  // A compressed 16x16 texture, and an empty one.
  textured(0x0800001E, 0x0600001E, texture(0x0600001E, 16, 16, kR8G8B8, repeat({199, 99, 9}, 256)), 0, true);
  textured(0x0800001F, 0x0600001F, texture(0x0600001F, 0, 4, kA8R8G8B8, Bytes{}));

  // Failures, one of each kind; 0x08000030 gets its damage after the build.
  builder.add_file(0x08000030, solid_surface(0xFF777777));
  builder.add_file(0x08000031, textured_surface(0x05DEAD31, 0));  // no such SurfaceTexture
  builder.add_file(0x08000032, textured_surface(0x05000032, 0));
  builder.add_file(0x05000032, surface_texture(0x05000032, {}));  // no mips
  builder.add_file(0x08000033, Bytes(10, 0));                     // cut inside color_value
  Bytes cut = texture(0x06000034, 2, 2, kA8, Bytes{1, 2, 3, 4});
  cut.pop_back();  // source_data one byte short of its length
  textured(0x08000034, 0x06000034, std::move(cut));
  textured(0x08000035, 0x06000035, texture(0x06000035, 1, 1, kR5G6B5, Bytes{0, 0}));
  textured(0x08000036, 0x06000036, texture(0x06000036, 2, 1, kP8, Bytes{2, 3}, 0x04000001));  // 3 of 3
  textured(0x08000037, 0x06000037, texture(0x06000037, 1, 1, kP8, Bytes{0}, 0x04DEAD37));     // no palette
  textured(0x08000038, 0x06000038, ByteWriter().u32(0x06000038).u32(0).i32(1).i32(1).u32(kA8).i32(-1).take());
  builder.add_file(0x08000039, textured_surface(0x05000039, 0));
  builder.add_file(0x05000039, ByteWriter().u32(0x05000039).u32(0).u8(0).i32(-5).u32(1).take());
  textured(0x0800003A, 0x0600003A, texture(0x0600003A, -1, -1, kDxt1, Bytes(8, 0)));  // 2^32 x 2^32 pixels
  textured(0x0800003B, 0x0600003B, texture(0x0600003B, 4, 4, kP8, Bytes(15, 0), 0x04000001));
  // Marked compressed, announcing 4 GiB, holding one literal: no 4 GiB buffer, just a short record.
  builder.add_file(0x0800003C, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x61}, {.extra_flags = 1});

  dat::testing::BuiltArchive built = builder.build_image();
  built.patch_entry(0x08000030, dat::testing::EntryField::Offset, 0x7FFFFF00);  // chain beyond the end
  return built.image.bytes();
}

}  // namespace huemark::testing
