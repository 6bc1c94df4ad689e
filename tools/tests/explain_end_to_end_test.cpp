// Runs the built huemark-explain beside huemark on the same archives: the two must agree on
// every surface, and explain must say exactly what the error values say.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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

class ExplainEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("explain_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    archive_ = dir_ / "portal.dat";
    ASSERT_TRUE(dat::testing::write_bytes(archive_, huemark::testing::every_kind_of_surface()).has_value());
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessResult explain(std::vector<std::string> args) {
    args.insert(args.begin(), {"--portal-dat", archive_.string()});
    return run_explain(args, dir_);
  }

  fs::path dir_;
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
        {"palette_source", "surface"}},
       "0x08000017  textured  [0, 255, 0]      SurfaceTexture 0x05000017, texture 0x06000017: P8 4x1, palette "
       "0x04000002 (the surface's)\n"},
      {"0x08000016",
       {{"palette", "0x04000001"}, {"palette_source", "texture"}},
       "0x08000016  textured  [255, 0, 0]      SurfaceTexture 0x05000016, texture 0x06000016: P8 4x1, palette "
       "0x04000001 (the texture's default)\n"},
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
           {"xyz"}, {"0x"}, {"123456789"}, {"-5"}, {"--portal-dat", ""}, {"--nope"}, {"--limit", "5"}}) {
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
