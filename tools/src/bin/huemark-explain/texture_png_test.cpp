/*
 * Tests write_texture_png, create_texture_directory and texture_png_name against what the header
 * promises. Each written PNG is read back through read_png and its size, bit depth, colour type,
 * interlace, stored bytes and file mode are compared with what was asked for. The TexturePng
 * fixture supplies the scratch directory dir_, and its names() lists that directory after a test
 * to show that no temporary file is left. Failures are forced with directories that cannot hold
 * the file and with a file-size limit that stops the write part-way.
 */
#include "huemark-explain/texture_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "png_reading.h"
#include "scratch_directory_test.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;
using huemark::testing::read_png;

// The whole file as raw bytes, so the test can check that a file from an earlier run was left byte
// for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An RGBA8 image whose every byte differs from its neighbours', so a swapped channel, a
// flipped row or a shifted pixel shows. `alpha` gives each pixel's alpha.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height,
                                  const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& alpha) {
  // Each channel wraps modulo 256 through the cast. For example, pixel (x=1, y=2) gives R = 7+62+1
  // = 70, G = 13+6+2 = 21 and B = 5+34+3 = 42.
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(x * 7 + y * 31 + 1));
      rgba.push_back(static_cast<std::uint8_t>(x * 13 + y * 3 + 2));
      rgba.push_back(static_cast<std::uint8_t>(x * 5 + y * 17 + 3));
      rgba.push_back(alpha(x, y));
    }
  }
  return rgba;
}

// What an RGB file stores for opaque pixels: each pixel without its alpha.
std::vector<std::uint8_t> without_alpha(const std::vector<std::uint8_t>& rgba) {
  // Keeps the bytes at i % 4 of 0, 1 and 2 and drops the alpha at 3, 7, 11 and so on. For example,
  // {1,2,3,255, 4,5,6,255} becomes {1,2,3, 4,5,6}.
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i % 4 != 3) rgb.push_back(rgba[i]);
  }
  return rgb;
}

// names() walks the directory recursively and gives paths relative to dir_. A directory such as
// taken.png is listed as an entry too, so any extra file shows up as a difference in the set.
class TexturePng : public dat::testing::ScratchDirectoryTest {
 protected:
  // Every name under the scratch directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      found.insert(entry.path().lexically_relative(dir_).string());
    }
    return found;
  }
};

// Alpha 255 is the only value that keeps a file RGB; AlmostOpaqueIsRgba shows that 254 on one
// column is enough to make it RGBA.
constexpr auto kOpaque = [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 255; };

TEST_F(TexturePng, ReadsBackAsExactlyThePixelsGiven) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::function<std::uint8_t(std::uint32_t, std::uint32_t)> alpha;
    bool rgb;  // every pixel opaque, so the file is RGB
  };
  // The cases cover the edges of the RGB-or-RGBA choice and of size. One transparent pixel in the
  // last corner still makes the file RGBA. EveryAlpha uses x ^ y to reach every alpha from 0 to
  // 255, and OneLongRow is a single row 4097 pixels wide.
  const Case cases[] = {
      {"OnePixelOpaque", 1, 1, kOpaque, true},
      {"OnePixelTranslucent", 1, 1, [](auto, auto) -> std::uint8_t { return 128; }, false},
      {"WiderThanTallOpaque", 5, 3, kOpaque, true},
      {"OneTransparentPixelMakesItRgba", 5, 3, [](auto x, auto y) -> std::uint8_t { return x == 4 && y == 2 ? 0 : 255; },
       false},
      {"AlmostOpaqueIsRgba", 3, 5, [](auto x, auto) -> std::uint8_t { return x == 1 ? 254 : 255; }, false},
      {"EveryAlpha", 256, 256, [](auto x, auto y) -> std::uint8_t { return static_cast<std::uint8_t>(x ^ y); }, false},
      {"LargeOpaque", 256, 256, kOpaque, true},
      {"OneLongRow", 4097, 1, kOpaque, true},
  };
  // Fixing the mask at 022 makes the expected mode predictable: a file created 0666 under this
  // mask is 0666 & ~022 = 0644. The old mask is put back after the loop.
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    // Both efforts write the same name one after the other, so the second write replaces the
    // first. The listing after the loop must still hold just one file per case.
    for (const PngEffort effort : {PngEffort::kFast, PngEffort::kLibraryDefault}) {
      SCOPED_TRACE(::testing::Message() << c.name << (effort == PngEffort::kFast ? " fast" : " default"));
      const std::vector<std::uint8_t> rgba = pattern(c.width, c.height, c.alpha);
      const std::string name = std::string(c.name) + ".png";
      const auto written = write_texture_png(rgba, c.width, c.height, dir_, name, effort);
      ASSERT_TRUE(written.has_value()) << format_report(written.error());

      const std::optional<huemark::testing::PngImage> read = read_png(dir_ / name);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->width, c.width);
      EXPECT_EQ(read->height, c.height);
      EXPECT_EQ(read->bit_depth, 8);
      EXPECT_EQ(read->colour_type, c.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
      EXPECT_EQ(read->interlace, PNG_INTERLACE_NONE);
      // An RGB file stores three bytes per pixel, so the opaque cases are compared without their
      // alpha bytes.
      EXPECT_TRUE(read->stored == (c.rgb ? without_alpha(rgba) : rgba)) << "pixels differ";

      struct stat st {};
      ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
      // Only the permission bits are compared; the file type bits above them are masked off.
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
  }
  ::umask(mask);
  // Only the files asked for: no temporary file is left beside them.
  std::set<std::string> expected;
  // One name per case, even though each name was written twice.
  for (const Case& c : cases) expected.insert(std::string(c.name) + ".png");
  EXPECT_EQ(names(), expected);
}

// The second image has a different shape and, with alpha 7, a different colour type. Reading back
// exactly its four-byte pixels shows the first file was replaced rather than added to.
TEST_F(TexturePng, ReplacesTheFileOfAnEarlierRun) {
  const auto first = pattern(2, 2, kOpaque);
  ASSERT_TRUE(write_texture_png(first, 2, 2, dir_, "0x06000001.png").has_value());
  const auto second = pattern(1, 3, [](auto, auto) -> std::uint8_t { return 7; });
  ASSERT_TRUE(write_texture_png(second, 1, 3, dir_, "0x06000001.png").has_value());
  const std::optional<huemark::testing::PngImage> read = read_png(dir_ / "0x06000001.png");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 1u);
  EXPECT_EQ(read->height, 3u);
  EXPECT_EQ(read->stored, second);
  EXPECT_EQ(names(), std::set<std::string>{"0x06000001.png"});
}

TEST_F(TexturePng, TextureWithoutPixelsIsRefused) {
  // Zero in either dimension means no pixels. Each of these shapes must be refused with the same
  // message, naming the file and the size.
  for (const auto& [width, height] : {std::pair{0u, 0u}, {5u, 0u}, {0u, 3u}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const auto written = write_texture_png({}, width, height, dir_, "empty.png");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(format_report(written.error()),
              fmt::format("Error: write {}\n\nCaused by:\n    a texture of {}x{} pixels has nothing to show, "
                          "and a PNG cannot be empty\n",
                          (dir_ / "empty.png").string(), width, height));
  }
  // A refused texture creates nothing, not even a temporary file.
  EXPECT_EQ(names(), std::set<std::string>{});
}

// Every way the file can fail to appear, root included: the report names the file and the
// system's error, and nothing is left behind, neither a temporary file nor part of the PNG,
// and a file of an earlier run stays as it was.
TEST_F(TexturePng, FailedWriteLeavesNothingBehind) {
  // Noise compresses badly, so its PNG is far larger than the file-size limit below.
  std::vector<std::uint8_t> noise(4 * 256 * 256);
  // The top byte of each step of a 32-bit multiply-add generator, with unsigned wraparound. The
  // fixed seed gives the same bytes on every run.
  std::uint32_t state = 12345;
  for (auto& byte : noise) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  std::ofstream(dir_ / "plain") << "not a directory";
  fs::create_directory(dir_ / "taken.png");
  std::ofstream(dir_ / "earlier.png") << "the earlier run's PNG";

  struct Case {
    const char* name;
    fs::path dir;
    std::string file;
    std::string cause;
    rlim_t file_size_limit = RLIM_INFINITY;
  };
  const Case cases[] = {
      {"DirectoryIsARegularFile", dir_ / "plain", "0x06000001.png", "Not a directory (os error 20)"},
      {"DirectoryMissing", dir_ / "missing", "0x06000001.png", "No such file or directory (os error 2)"},
      {"NameTakenByADirectory", dir_, "taken.png", "Is a directory (os error 21)"},
      // As on a full disk, the write fails part-way.
      {"RunsOutOfRoom", dir_, "earlier.png", "File too large (os error 27)", 4096},
  };
  // The listing every failing case must leave unchanged.
  const std::set<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // The first three cases keep RLIM_INFINITY, so they fail for their path alone; the last allows
    // only 4096 bytes.
    limit.rlim_cur = c.file_size_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit and the handler are restored right after the write and before any ASSERT, because
    // an ASSERT returns early and would otherwise leave them in place for later tests.
    const auto written = write_texture_png(noise, 256, 256, c.dir, c.file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(format_report(written.error()),
              "Error: write " + (c.dir / c.file).string() + "\n\nCaused by:\n    " + c.cause + "\n");
    EXPECT_EQ(names(), before);
  }
  // Since the failed write never reached the rename, earlier.png still holds its old text.
  EXPECT_EQ(read_file(dir_ / "earlier.png"), "the earlier run's PNG");
}

TEST_F(TexturePng, DirectoryIsCreatedWithItsParents) {
  // Three missing levels are created in one call.
  ASSERT_TRUE(create_texture_directory(dir_ / "x" / "y" / "textures").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "textures"));
  // There already, and named with a trailing separator: nothing to do.
  EXPECT_TRUE(create_texture_directory(dir_ / "x" / "y" / "textures/").has_value());
  // An empty path means the working directory, which exists, so the call succeeds.
  EXPECT_TRUE(create_texture_directory("").has_value());

  std::ofstream(dir_ / "plain") << "not a directory";
  // Both a regular file and a path beneath one fail with ENOTDIR, reported under "create dir".
  for (const fs::path& dir : {dir_ / "plain", dir_ / "plain" / "textures"}) {
    const auto created = create_texture_directory(dir);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(format_report(created.error()),
              "Error: create dir " + dir.string() + "\n\nCaused by:\n    Not a directory (os error 20)\n");
  }
}

// The name uses eight uppercase hex digits with zero padding and a 0x prefix, so 0x31 becomes
// 0x00000031.
TEST(TexturePngName, TextureIdAndThePaletteInEffect) {
  EXPECT_EQ(texture_png_name(0x06000031, std::nullopt), "0x06000031.png");
  EXPECT_EQ(texture_png_name(0x06000031, 0x04000002), "0x06000031_0x04000002.png");
  EXPECT_EQ(texture_png_name(0x0600ABCD, 0x0400EF01), "0x0600ABCD_0x0400EF01.png");
  EXPECT_EQ(texture_png_name(0x31, 0x2), "0x00000031_0x00000002.png");
  EXPECT_EQ(texture_png_name(0xFFFFFFFF, std::nullopt), "0xFFFFFFFF.png");
}

}  // namespace
}  // namespace huemark
