// Runs the built huemark-explain beside huemark on the same archives: the two must agree on
// every surface, and explain must say exactly what the error values say.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "archive_writer.h"
#include "every_kind_of_surface.h"
#include "huemark_process.h"
#include "lib/dat_database.h"
#include "plain_resolution.h"
#include "png_reading.h"
#include "record_writer.h"
#include "scratch_directory_test.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;
using huemark::testing::ProcessResult;
using huemark::testing::read_file;
using huemark::testing::run_explain;
using huemark::testing::run_huemark;
using nlohmann::json;

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

class ExplainEndToEnd : public dat::testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    archive_ = dir_ / "portal.dat";
    ASSERT_TRUE(dat::testing::write_bytes(archive_, huemark::testing::every_kind_of_surface()).has_value());
  }

  ProcessResult explain(std::vector<std::string> args) {
    args.insert(args.begin(), {"--portal-dat", archive_.string()});
    return run_explain(args, dir_);
  }

  fs::path archive_;
};

// On an archive with every kind of surface and failure: every surface in huemark's map has
// the same colour in explain's, every other one is an error with the text the error value
// prints, the counts are huemark's, and so is the done line.
TEST_F(ExplainEndToEnd, AgreesWithHuemarkAndWithTheErrorValues) {
  const ProcessResult run = run_huemark({"--portal-dat", archive_.string(), "--out", "map.json"}, dir_);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const json map = json::parse(read_file(dir_ / "map.json"));

  const ProcessResult explained = explain({"--json"});
  ASSERT_EQ(explained.exit_status, 0) << explained.err;
  EXPECT_EQ(explained.err, "done. resolved=20 (solid=4 textured=16) errors=13\n");
  EXPECT_NE(run.err.find(explained.err), std::string::npos);

  auto db = dat::DatDatabase::open(archive_);
  ASSERT_TRUE(db.has_value());
  const std::vector<json> lines = json_lines(explained.out);
  ASSERT_EQ(lines.size(), 33u);
  std::map<std::string, int> outcomes;
  std::string previous;
  for (const json& line : lines) {
    const std::string id = line.at("id");
    SCOPED_TRACE(id);
    EXPECT_LT(previous, id);  // ascending
    previous = id;
    ++outcomes[line.at("outcome")];
    const std::string plain = huemark::testing::plain_resolution(*db, static_cast<std::uint32_t>(std::stoul(id, nullptr, 16)));
    if (line.at("outcome") == "error") {
      EXPECT_FALSE(map.contains(id));
      EXPECT_EQ(line.at("step").get<std::string>() + ": " + line.at("error").get<std::string>(), plain);
      EXPECT_FALSE(line.contains("colour"));
    } else {
      const json& c = map.at(id);
      EXPECT_EQ(line.at("colour"), c);
      EXPECT_EQ(fmt::format("{} [{}, {}, {}]", line.at("outcome").get<std::string>(), c[0].get<int>(),
                            c[1].get<int>(), c[2].get<int>()),
                plain);
      EXPECT_FALSE(line.contains("error"));
    }
  }
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"solid", 4}, {"textured", 16}, {"error", 13}}));
}

// The step and the path of a few surfaces, as fields and as the text for people.
TEST_F(ExplainEndToEnd, SaysWhichStepFailedAndWhichWayTheColourCame) {
  struct Case {
    std::string id;
    json fields;      // some of the JSON object's fields
    std::string text;  // the plain text, whole
  };
  const Case cases[] = {
      {"0x08000001", {{"outcome", "solid"}, {"colour", {18, 52, 86}}}, "0x08000001  solid     [18, 52, 86]\n"},
      {"0x08000017",
       {{"outcome", "textured"},
        {"surface_texture", "0x05000017"},
        {"texture", "0x06000017"},
        {"format", "P8"},
        {"width", 4},
        {"height", 1},
        {"palette", "0x04000002"},
        {"palette_source", "surface"},
        {"pixels", 4},
        {"counted", 4},
        {"cell", 2},
        {"runner_up", {0, 0, 255}},
        {"runner_up_cell", 2}},
       "0x08000017  textured  [0, 255, 0]      SurfaceTexture 0x05000017, texture 0x06000017: P8 4x1, palette "
       "0x04000002 (the surface's); its cell holds 50.0% of the 4 counted pixels, runner-up "
       "[0, 0, 255] 50.0%\n"},
      {"0x08000016",
       {{"palette", "0x04000001"}, {"palette_source", "texture"}, {"pixels", 4}, {"counted", 3}, {"cell", 2}},
       "0x08000016  textured  [255, 0, 0]      SurfaceTexture 0x05000016, texture 0x06000016: P8 4x1, palette "
       "0x04000001 (the texture's default); its cell holds 66.6% of the 3 counted pixels (4 in all), runner-up "
       "[0, 0, 255] 33.3%\n"},
      {"0x0800001D",
       {{"outcome", "textured"}, {"pixels", 1}, {"counted", 0}, {"cell", 0}},
       "0x0800001D  textured  [128, 128, 128]  SurfaceTexture 0x0500001D, texture 0x0600001D: Dxt1 1x1; no pixel at "
       "least half opaque (1 in all)\n"},
      {"0x08000030",
       {{"outcome", "error"}, {"step", "read_surface"}, {"error", "IO error: failed to fill whole buffer"}},
       "0x08000030  error     -                failed reading the surface\n"
       "    IO error: failed to fill whole buffer\n"},
      {"0x08000031",
       {{"step", "read_surface_texture"}, {"surface_texture", "0x05DEAD31"}},
       "0x08000031  error     -                failed reading its SurfaceTexture; SurfaceTexture 0x05DEAD31\n"
       "    File ID 05DEAD31 not found in provider\n"},
      {"0x08000032",
       {{"step", "decode_surface_texture"}, {"error", "SurfaceTexture has no mips"}},
       "0x08000032  error     -                failed decoding its SurfaceTexture; SurfaceTexture 0x05000032\n"
       "    SurfaceTexture has no mips\n"},
      {"0x08000035",
       {{"step", "pixels"}, {"format", "R5G6B5"}},
       "0x08000035  error     -                failed converting the pixels; SurfaceTexture 0x05000035, texture "
       "0x06000035: R5G6B5 1x1\n"
       "    unsupported pixel format: R5G6B5\n"},
      {"0x08000037",
       {{"step", "palette"}, {"palette", "0x04DEAD37"}, {"palette_source", "texture"}},
       "0x08000037  error     -                failed getting the palette; SurfaceTexture 0x05000037, texture "
       "0x06000037: P8 1x1, palette 0x04DEAD37 (the texture's default)\n"
       "    palette fetch failed: 0x04DEAD37: File ID 04DEAD37 not found in provider\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ProcessResult as_json = explain({"--json", c.id});
    ASSERT_EQ(as_json.exit_status, 0) << as_json.err;
    const json line = json::parse(as_json.out);
    for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(line.at(key), value) << key;
    const ProcessResult as_text = explain({c.id});
    EXPECT_EQ(as_text.out, c.text);
  }
}

// A record's failure keeps its whole backtrace, bold sequences and rules: escaped in JSON,
// indented under the line in text.
TEST_F(ExplainEndToEnd, BacktracesSurviveWhole) {
  const ProcessResult as_json = explain({"--json", "0x08000033"});
  const json line = json::parse(as_json.out);
  const std::string error = line.at("error");
  EXPECT_EQ(error.rfind("\n \xE2\x95\xBA", 0), 0u) << error;  // the opening rule's heavy end
  EXPECT_NE(error.find("\x1B[1mError: failed to fill whole buffer\x1B[22m"), std::string::npos);
  EXPECT_NE(error.find("While parsing field 'translucency' in Surface"), std::string::npos);
  EXPECT_NE(as_json.out.find("\\u001b[1m"), std::string::npos);  // escaped, not raw

  const ProcessResult as_text = explain({"0x08000033"});
  std::string expected = "0x08000033  error     -                failed decoding the surface\n";
  std::istringstream lines(error);
  for (std::string text; std::getline(lines, text);) expected += text.empty() ? "\n" : "    " + text + "\n";
  EXPECT_EQ(as_text.out, expected);
}

// --failed keeps the failures only; the done line still counts every surface explained.
TEST_F(ExplainEndToEnd, FailedOnlyListsTheFailures) {
  const ProcessResult r = explain({"--json", "--failed"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<json> lines = json_lines(r.out);
  EXPECT_EQ(lines.size(), 13u);
  for (const json& line : lines) EXPECT_EQ(line.at("outcome"), "error");
  EXPECT_EQ(r.err, "done. resolved=20 (solid=4 textured=16) errors=13\n");
}

// Ids are explained in the order given, with or without 0x, again when given again; an id
// the archive lacks, or that is not a surface's, says so and is not counted.
TEST_F(ExplainEndToEnd, IdsInTheOrderGiven) {
  const ProcessResult r = explain({"--json", "8FFFFFF", "0x06000010", "0x0800001a", "0x09999999", "8FFFFFF"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], json::parse(R"({"id":"0x08FFFFFF","outcome":"solid","colour":[255,255,255]})"));
  EXPECT_EQ(lines[1], json::parse(R"({"id":"0x06000010","outcome":"not_a_surface"})"));
  EXPECT_EQ(lines[2].at("id"), "0x0800001A");
  EXPECT_EQ(lines[3], json::parse(R"({"id":"0x09999999","outcome":"missing"})"));
  EXPECT_EQ(lines[4], lines[0]);
  EXPECT_EQ(r.err, "done. resolved=3 (solid=2 textured=1) errors=0\n");

  const ProcessResult text = explain({"0x06000010", "0x09999999"});
  EXPECT_EQ(text.out,
            "0x06000010  not a surface: its top byte is 0x06, not 0x08\n"
            "0x09999999  not in the archive\n");
}

// The colour's evidence as the plainest count of the decoded pixels gives it, in the fields
// explain's JSON has for it.
json plain_evidence(const dat::Bytes& rgba) {
  std::map<unsigned, std::array<std::uint64_t, 4>> cells;  // cell: count, red, green and blue sums
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] < 128) continue;
    ++counted;
    auto& cell = cells[(rgba[i] >> 4) * 256 + (rgba[i + 1] >> 4) * 16 + (rgba[i + 2] >> 4)];
    cell[0] += 1;
    for (int c = 0; c < 3; ++c) cell[c + 1] += rgba[i + c];
  }
  json fields = {{"pixels", rgba.size() / 4}, {"counted", counted}, {"cell", 0}};
  // The fullest cells first, the higher index first among equals.
  std::vector<std::pair<unsigned, std::array<std::uint64_t, 4>>> ranked(cells.begin(), cells.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second[0] != b.second[0] ? a.second[0] > b.second[0] : a.first > b.first;
  });
  if (!ranked.empty()) fields["cell"] = ranked[0].second[0];
  if (ranked.size() > 1) {
    const auto& second = ranked[1].second;
    fields["runner_up"] = {second[1] / second[0], second[2] / second[0], second[3] / second[0]};
    fields["runner_up_cell"] = second[0];
  }
  return fields;
}

// An archive of textures of every kind, 1 to 9 pixels a side, with alphas around the half,
// palettes too short for their indices, and surfaces sharing textures with palettes of their
// own or none.
dat::Bytes random_textured_archive(std::uint64_t seed) {
  using namespace dat::testing;
  using namespace dat::testing::format_id;
  std::mt19937_64 random(seed);
  const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  const auto alpha = [&]() -> std::uint32_t {
    const std::uint32_t alphas[] = {0, 127, 128, 255, below(256)};
    return alphas[below(5)];
  };
  ArchiveBuilder builder({.block_size = 256, .placement = Placement::scatter(seed)});
  for (std::uint32_t p = 0; p < 6; ++p) {
    std::vector<std::uint32_t> colours(4 + below(12));
    for (std::uint32_t& c : colours) c = (alpha() << 24) | (static_cast<std::uint32_t>(random()) & 0xFFFFFF);
    builder.add_file(0x04000000 + p, palette(0x04000000 + p, colours));
  }
  const std::uint32_t kinds[] = {kP8, kIndex16, kA8R8G8B8, kR8G8B8, kA8, kLscapeR8G8B8, kLscapeAlpha,
                                 kDxt1, kDxt3, kDxt5};
  for (std::uint32_t t = 0; t < 30; ++t) {
    const std::uint32_t kind = kinds[t % 10];
    const std::uint32_t width = 1 + below(9);
    const std::uint32_t height = 1 + below(9);
    const std::size_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    std::size_t size = std::size_t{width} * height;
    if (kind == kIndex16) size *= 2;
    if (kind == kR8G8B8 || kind == kLscapeR8G8B8) size *= 3;
    if (kind == kA8R8G8B8) size *= 4;
    if (kind == kDxt1) size = 8 * blocks;
    if (kind == kDxt3 || kind == kDxt5) size = 16 * blocks;
    dat::Bytes pixels(size);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    if (kind == kP8 || kind == kIndex16) {
      // Mostly indices the palettes have; now and then one beyond the shortest.
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = kind == kIndex16 && i % 2 == 1 ? 0 : static_cast<std::uint8_t>(below(20) == 0 ? 200 : below(4));
      }
    }
    if (kind == kA8R8G8B8) {
      for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(alpha());
    }
    const bool palettised = kind == kP8 || kind == kIndex16;
    builder.add_file(0x06000000 + t, texture(0x06000000 + t, static_cast<std::int32_t>(width),
                                             static_cast<std::int32_t>(height), kind, pixels,
                                             palettised ? std::optional(0x04000000 + below(6)) : std::nullopt));
    builder.add_file(0x05000000 + t, surface_texture(0x05000000 + t, {0x06000000 + t}));
  }
  for (std::uint32_t s = 0; s < 60; ++s) {
    const std::uint32_t surface_palette = below(3) == 0 ? 0x04000000 + below(6) : 0;
    builder.add_file(0x08000000 + s, below(8) == 0 ? solid_surface(static_cast<std::uint32_t>(random()))
                                                   : textured_surface(0x05000000 + below(30), surface_palette));
  }
  return builder.build();
}

// huemark-explain --json --png on `archive`: every textured surface's PNG holds exactly the
// pixels its colour is counted from (as the plainest decode gives them), 8-bit, RGB where they
// are all opaque, not interlaced; its evidence is the plain count of those pixels; solid and
// failed surfaces have neither; and the directory holds just the PNGs named, once each.
void expect_pngs_and_evidence(const fs::path& archive, const fs::path& work) {
  const fs::path pngs = work / "textures" / "made";  // made with its parent
  fs::create_directories(work);
  const ProcessResult r = run_explain({"--portal-dat", archive.string(), "--json", "--png", pngs.string()}, work);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  auto db = dat::DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());
  std::set<std::string> named;
  std::size_t textured = 0;
  for (const json& line : json_lines(r.out)) {
    const std::string id = line.at("id");
    SCOPED_TRACE(id);
    if (line.at("outcome") != "textured") {
      for (const char* field : {"png", "pixels", "counted", "cell", "runner_up", "runner_up_cell"}) {
        EXPECT_FALSE(line.contains(field)) << field;
      }
      continue;
    }
    ++textured;
    const auto pixels =
        huemark::testing::plain_texture_pixels(*db, static_cast<std::uint32_t>(std::stoul(id, nullptr, 16)));
    ASSERT_TRUE(pixels.has_value());
    json evidence;
    for (const char* field : {"pixels", "counted", "cell", "runner_up", "runner_up_cell"}) {
      if (line.contains(field)) evidence[field] = line.at(field);
    }
    EXPECT_EQ(evidence, plain_evidence(*pixels));
    if (pixels->empty()) {
      EXPECT_FALSE(line.contains("png"));
      continue;
    }
    const std::string name = line.at("png");
    named.insert(name);
    const auto png = huemark::testing::read_png(pngs / name);
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_EQ(png->width, line.at("width").get<std::uint32_t>());
    EXPECT_EQ(png->height, line.at("height").get<std::uint32_t>());
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->interlace, 0);
    bool opaque = true;
    for (std::size_t i = 3; i < pixels->size(); i += 4) opaque = opaque && (*pixels)[i] == 255;
    EXPECT_EQ(png->colour_type, opaque ? 2 : 6);  // RGB, or RGB with alpha
    EXPECT_TRUE(png->rgba() == *pixels) << name;
  }
  EXPECT_GT(textured, 0u);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(pngs)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, named);
}

TEST_F(ExplainEndToEnd, PngsAndEvidenceAreThePixelsTheColourIsCountedFrom) {
  {
    SCOPED_TRACE("every kind of surface");
    expect_pngs_and_evidence(archive_, dir_ / "every_kind");
  }
  {
    SCOPED_TRACE("the demo archive");
    const fs::path demo = dir_ / "demo.dat";
    ASSERT_EQ(huemark::testing::run_program(MAKE_DEMO_ARCHIVE_BINARY, {demo.string()}, dir_).exit_status, 0);
    expect_pngs_and_evidence(demo, dir_ / "demo");
  }
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const fs::path archive = dir_ / fmt::format("random_{}.dat", seed);
    ASSERT_TRUE(dat::testing::write_bytes(archive, random_textured_archive(seed)).has_value());
    expect_pngs_and_evidence(archive, dir_ / fmt::format("random_{}", seed));
  }
}

// A PNG directory that cannot be made ends the run before anything is explained, with the
// reason; the text line of a surface names its PNG.
TEST_F(ExplainEndToEnd, PngDirectoryThatCannotBeMadeIsAnError) {
  std::ofstream(dir_ / "a_file") << "x";
  const ProcessResult r = explain({"--png", (dir_ / "a_file" / "pngs").string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Error: create dir {}\n\nCaused by:\n    Not a directory (os error 20)\n",
                               (dir_ / "a_file" / "pngs").string()));

  const ProcessResult text = explain({"--png", "pngs", "0x0800001A"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out,
            "0x0800001A  textured  [170, 170, 170]  SurfaceTexture 0x0500001A, texture 0x0600001A: Dxt1 5x5; its cell "
            "holds 100.0% of the 25 counted pixels; 0x0600001A.png\n");
  EXPECT_TRUE(fs::exists(dir_ / "pngs" / "0x0600001A.png"));
}

// Exit statuses: 1 with huemark's own report for an archive that cannot be opened, or when
// standard output cannot be written; 2 for usage errors; 0 after --help.
TEST_F(ExplainEndToEnd, ExitStatuses) {
  const ProcessResult missing = run_explain({"--portal-dat", "/does/not/exist"}, dir_);
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, run_huemark({"--portal-dat", "/does/not/exist"}, dir_).err);

  const ProcessResult full = run_explain({"--portal-dat", archive_.string()}, dir_, "/dev/full");
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "Error: write standard output\n\nCaused by:\n    No space left on device (os error 28)\n");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"xyz"}, {"0x"}, {"123456789"}, {"-5"}, {"--portal-dat", ""}, {"--png", ""}, {"--png"}, {"--nope"},
           {"--limit", "5"}}) {
    const ProcessResult r = explain(args);
    EXPECT_EQ(r.exit_status, 2) << args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  const ProcessResult help = run_explain({"--help"}, dir_);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--portal-dat PORTAL_DAT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("/home/fenmoor/ac_base_dats/client_portal.dat"), std::string::npos);
}

}  // namespace
}  // namespace huemark
