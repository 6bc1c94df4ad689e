// Runs the built huemark binary on archives made with the test archive writer and compares
// its standard error, its JSON file and its exit status with values worked out by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_writer.h"
#include "every_kind_of_surface.h"
#include "huemark_process.h"
#include "record_writer.h"
#include "scratch_directory_test.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;
using dat::Bytes;
using dat::testing::ArchiveBuilder;
using dat::testing::ByteWriter;
using huemark::testing::ProcessResult;
using huemark::testing::read_file;
using huemark::testing::every_kind_of_surface;
using huemark::testing::ProcessLimits;
using huemark::testing::RunningProgram;
using huemark::testing::run_huemark;
using namespace dat::testing::format_id;

class EndToEnd : public dat::testing::ScratchDirectoryTest {
 protected:
  fs::path write_archive(const ArchiveBuilder& builder, const std::string& name = "portal.dat") {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(builder.write_file(path).has_value());
    return path;
  }

  ProcessResult run(std::vector<std::string> args) { return run_huemark(args, dir_); }
};

// ---------------------------------------------------------------------------------------
// A run's frame: found, progress, done and wrote lines.

TEST_F(EndToEnd, MissingArchiveReportsTwoCausesAndExitsOne) {
  const ProcessResult r = run({"--portal-dat", "/does/not/exist", "--out", "out.json"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: open /does/not/exist\n\nCaused by:\n"
            "    0: Failed to open file at /does/not/exist: No such file or directory (os error 2)\n"
            "    1: No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.json"));
}

TEST_F(EndToEnd, ArchiveWithoutSurfacesWritesTheEmptyMap) {
  ArchiveBuilder builder({.block_size = 64, .max_entries_per_node = 2});
  builder.add_file(0x05000001, Bytes(10, 1)).add_file(0x80000008, Bytes(3, 2)).add_file(0x09000000, Bytes(5, 3));
  const fs::path archive = write_archive(builder);
  const ProcessResult r = run({"--portal-dat", archive.string(), "--out", "nested/dir/map.json"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err,
            "huemark: found 0 surfaces in portal DAT; processing 0\n"
            "done. resolved=0 (solid=0 textured=0) errors=0\n"
            "wrote nested/dir/map.json (0.0 KB)\n");
  EXPECT_EQ(read_file(dir_ / "nested/dir/map.json"), "{\n}\n");
}

// 100 solid surfaces in a deep, scattered, partly compressed directory, among other files.
ArchiveBuilder hundred_surfaces() {
  ArchiveBuilder builder({.block_size = 48, .max_entries_per_node = 3, .placement = dat::testing::Placement::scatter(5)});
  for (std::uint32_t i = 0; i < 100; ++i) {
    const std::uint32_t colour = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i * 2);
    builder.add_file(0x08000100 + i * 3, dat::testing::solid_surface(colour), {.compressed = i % 4 == 0});
    builder.add_file(0x06000000 + i, Bytes(i, 7), {.compressed = i % 3 == 0});
  }
  builder.add_file(0x07FFFFFF, Bytes(4, 0)).add_file(0x09000000, Bytes(4, 0));
  return builder;
}

TEST_F(EndToEnd, ProgressLinesFollowTheStep) {
  const fs::path archive = write_archive(hundred_surfaces());
  const ProcessResult r = run({"--portal-dat", archive.string(), "--out", "map.json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // n = 100: step 5, a line before items 5, 10, ..., 95, each counting what came before.
  std::string expected = "huemark: found 100 surfaces in portal DAT; processing 100\n";
  for (int i = 5; i < 100; i += 5) expected += fmt::format("  [{:>5}/  100] ok={} (solid={} textured=0) err=0\n", i, i, i);
  expected += "done. resolved=100 (solid=100 textured=0) errors=0\n";
  const std::string json = read_file(dir_ / "map.json");
  expected += fmt::format("wrote map.json ({:.1f} KB)\n", static_cast<double>(json.size()) / 1024.0);
  EXPECT_EQ(r.err, expected);
  // The widths written out once: i in five columns, n in five columns.
  EXPECT_NE(r.err.find("\n  [    5/  100] ok=5 (solid=5 textured=0) err=0\n"), std::string::npos);

  std::string expected_json = "{\n";
  for (std::uint32_t i = 0; i < 100; ++i) {
    expected_json += fmt::format("  \"0x{:08X}\": [{}, {}, {}]{}\n", 0x08000100 + i * 3, i, 255 - i, i * 2,
                                 i == 99 ? "" : ",");
  }
  EXPECT_EQ(json, expected_json + "}\n");
}

TEST_F(EndToEnd, LimitTakesTheSmallestIds) {
  const fs::path archive = write_archive(hundred_surfaces());
  struct Case {
    std::string limit;
    std::string found_line;
    std::size_t entries;
  };
  const Case cases[] = {
      {"3", "huemark: found 100 surfaces in portal DAT; processing 3", 3},
      {"+19", "huemark: found 100 surfaces in portal DAT; processing 19", 19},
      {"1000", "huemark: found 100 surfaces in portal DAT; processing 100", 100},
      {"0", "huemark: found 100 surfaces in portal DAT; processing 100", 100},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run({"--portal-dat=" + archive.string(), "--out=map.json", "--limit", c.limit});
    ASSERT_EQ(r.exit_status, 0) << c.limit;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.found_line);
    const std::string json = read_file(dir_ / "map.json");
    EXPECT_EQ(static_cast<std::size_t>(std::count(json.begin(), json.end(), '\n')), c.entries + 2) << c.limit;
    EXPECT_NE(json.find("\"0x08000100\""), std::string::npos);
    if (c.limit == "3") {
      EXPECT_NE(json.find("\"0x08000106\""), std::string::npos);
      EXPECT_EQ(json.find("\"0x08000109\""), std::string::npos);
    }
    if (c.limit == "+19") {
      // n = 19: step 1, a progress line before every item but the first.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '['), 18);
    }
  }
}

TEST_F(EndToEnd, UsageErrorsExitTwoAndHelpGoesToStandardOutput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--limit", "-1"}, {"--limit", "abc"}, {"--limit", "18446744073709551616"}, {"--portal-dat", ""},
           {"--out="}, {"--limit", "1", "--limit", "2"}, {"--nope"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 2) << args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("Emit per-surface dominant-colour JSON for the quorrel fill path"), std::string::npos);
}

TEST_F(EndToEnd, OutputThatCannotBeWrittenEndsWithStatusOne) {
  const fs::path archive = write_archive(hundred_surfaces());
  fs::create_directories(dir_ / "taken.json");
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    std::string out;
    std::string report;
  };
  const Case cases[] = {
      {"taken.json", "Error: write taken.json\n\nCaused by:\n    Is a directory (os error 21)\n"},
      {"plain/map.json", "Error: create dir plain\n\nCaused by:\n    File exists (os error 17)\n"},
      {"plain/deeper/map.json", "Error: create dir plain/deeper\n\nCaused by:\n    Not a directory (os error 20)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run({"--portal-dat", archive.string(), "--out", c.out, "--limit", "1"});
    EXPECT_EQ(r.exit_status, 1) << c.out;
    EXPECT_EQ(r.err,
              "huemark: found 100 surfaces in portal DAT; processing 1\n"
              "done. resolved=1 (solid=1 textured=0) errors=0\n" +
                  c.report);
  }
}

// As in `huemark --out /dev/stdout | jq`: a pipe has no name to rename a file over, so
// the JSON goes down it as it is.
TEST_F(EndToEnd, OutputToStandardOutputGoesDownThePipe) {
  const fs::path archive = write_archive(hundred_surfaces());
  const std::string command = fmt::format("cd '{}' && '{}' --portal-dat '{}' --out /dev/stdout --limit 1 2>err.txt",
                                          dir_.string(), HUEMARK_BINARY, archive.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "{\n  \"0x08000100\": [0, 255, 0]\n}\n");
  // A pipe reports no size.
  EXPECT_EQ(read_file(dir_ / "err.txt"),
            "huemark: found 100 surfaces in portal DAT; processing 1\n"
            "done. resolved=1 (solid=1 textured=0) errors=0\n"
            "wrote /dev/stdout (0.0 KB)\n");
}

// A web app's data directory that only root may change, with a map the account running
// huemark may write: the map cannot be replaced there, so it is rewritten in place.
TEST_F(EndToEnd, WritableMapInAReadOnlyDirectoryIsUpdated) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run huemark as nobody";
  const fs::path archive = write_archive(hundred_surfaces());
  const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  if (std::system(fmt::format("{}test -x '{}' -a -r '{}'", as_nobody, HUEMARK_BINARY, archive.string()).c_str()) != 0) {
    GTEST_SKIP() << "no setpriv, or nobody cannot reach huemark and the archive";
  }
  fs::create_directory(dir_ / "data");
  std::ofstream(dir_ / "data" / "huemark.json") << "{\n}\n";
  ASSERT_EQ(::chmod((dir_ / "data" / "huemark.json").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir_ / "data").c_str(), 0755), 0);

  const std::string command =
      fmt::format("cd '{}' && {}'{}' --portal-dat '{}' --out data/huemark.json --limit 1 2>err.txt", dir_.string(),
                  as_nobody, HUEMARK_BINARY, archive.string());
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir_ / "err.txt"),
            "huemark: found 100 surfaces in portal DAT; processing 1\n"
            "done. resolved=1 (solid=1 textured=0) errors=0\n"
            "wrote data/huemark.json (0.0 KB)\n");
  EXPECT_EQ(read_file(dir_ / "data" / "huemark.json"), "{\n  \"0x08000100\": [0, 255, 0]\n}\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "data")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"huemark.json"});
}

// An archive cut short while huemark reads it: the pages that went missing fault, and the
// reads that needed them fail and are counted, or the run reports what it could not read;
// it never ends by a signal. The archive is cut once the run has printed its found line, so
// after it has opened the archive, in steps, while it reads.
TEST_F(EndToEnd, ArchiveCutShortDuringTheRunEndsCleanly) {
  // The surfaces' own records come first in the file, their SurfaceTextures next and their
  // textures last, so that a cut fails the surfaces whose textures it takes.
  ArchiveBuilder builder({.block_size = 1024});
  for (std::uint32_t i = 0; i < 400; ++i) {
    builder.add_file(0x08000000 + i, dat::testing::textured_surface(0x0A000000 + i, 0));
    builder.add_file(0x0A000000 + i, dat::testing::surface_texture(0x0A000000 + i, {0x0B000000 + i}));
    builder.add_file(0x0B000000 + i,
                     dat::testing::texture(0x0B000000 + i, 128, 64, kA8R8G8B8, Bytes(128 * 64 * 4, 0x80 + i % 64)));
  }
  const fs::path archive = write_archive(builder);
  const std::uintmax_t length = fs::file_size(archive);

  for (const std::uintmax_t keep : {length / 2, length / 8, std::uintmax_t{500}}) {
    SCOPED_TRACE(keep);
    ASSERT_TRUE(builder.write_file(archive).has_value());
    RunningProgram run(HUEMARK_BINARY, {"--portal-dat", archive.string(), "--out", (dir_ / "map.json").string()});
    run.read_err_until("\n");
    // In two steps: the second cut lands later in the run.
    fs::resize_file(archive, (keep + length) / 2);
    fs::resize_file(archive, keep);
    const int status = run.finish();
    const std::string& text = run.err();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.rfind("huemark: found 400 surfaces in portal DAT; processing 400\n", 0), 0u) << text;
    // The reads that met the cut failed and were counted: the run did read lost pages.
    unsigned resolved = 0, solid = 0, textured = 0, errors = 0;
    const std::size_t done = text.find("\ndone. ");
    ASSERT_NE(done, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + done, "\ndone. resolved=%u (solid=%u textured=%u) errors=%u", &resolved,
                          &solid, &textured, &errors),
              4)
        << text;
    EXPECT_EQ(resolved + errors, 400u) << text;
    EXPECT_GT(errors, 0u) << text;
  }
}

// A SIGBUS sent with kill to a running huemark is not taken for a lost page of the archive:
// the run ends by the signal, as any program does. The run is held where its archive is open
// and mapped, and its handler in place: writing its map into a FIFO that nobody reads yet.
TEST_F(EndToEnd, BusErrorSentWithKillEndsTheRun) {
  const fs::path archive = write_archive(ArchiveBuilder().add_file(0x08000001, dat::testing::solid_surface(1)));
  const fs::path fifo = dir_ / "map.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunningProgram run(HUEMARK_BINARY, {"--portal-dat", archive.string(), "--out", fifo.string()});
  // The done line comes just before the map is written.
  const std::string& text = run.read_err_until("done. ");
  ASSERT_NE(text.find("done. "), std::string::npos) << text;
  ASSERT_EQ(::kill(run.pid(), SIGBUS), 0);
  const int status = run.finish();
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's handler, which was there before ours, reports the signal and aborts.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << "\n" << text;
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
#endif
}

// Under an address-space limit smaller than the archive the mapping is refused, and the run
// reads with positioned reads: the same map. The archive is made larger than the limit with
// a sparse tail that no chain reaches.
TEST_F(EndToEnd, ArchiveLargerThanTheAddressSpaceLimitGivesTheSameMap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#endif
  const fs::path archive = dir_ / "portal.dat";
  ASSERT_TRUE(dat::testing::write_bytes(archive, every_kind_of_surface()).has_value());
  fs::resize_file(archive, std::uint64_t{512} << 20);
  const ProcessResult mapped = run({"--portal-dat", archive.string(), "--out", "mapped.json"});
  ASSERT_EQ(mapped.exit_status, 0) << mapped.err;
  const ProcessResult limited = run_huemark({"--portal-dat", archive.string(), "--out", "limited.json"}, dir_,
                                            {.address_space_bytes = std::uint64_t{256} << 20});
  ASSERT_EQ(limited.exit_status, 0) << limited.err;
  EXPECT_EQ(read_file(dir_ / "limited.json"), read_file(dir_ / "mapped.json"));
  const auto done_line = [](const std::string& err) {
    const std::size_t from = err.find("done.");
    return err.substr(from, err.find('\n', from) - from);
  };
  EXPECT_EQ(done_line(limited.err), done_line(mapped.err));
}

// ---------------------------------------------------------------------------------------
// Every way a surface resolves or fails, side by side.

TEST_F(EndToEnd, EverySurfaceGetsItsColourOrIsCounted) {
  const fs::path archive = dir_ / "portal.dat";
  ASSERT_TRUE(dat::testing::write_bytes(archive, every_kind_of_surface()).has_value());

  const ProcessResult r = run({"--portal-dat", archive.string(), "--out", "data/huemark.json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // Worked out by hand from the records above.
  const std::string expected_json =
      "{\n"
      "  \"0x08000000\": [0, 0, 0],\n"
      "  \"0x08000001\": [18, 52, 86],\n"         // top byte of the colour ignored
      "  \"0x08000002\": [171, 205, 239],\n"      // surface type 0x19: bits 1 and 2 clear
      "  \"0x08000010\": [48, 32, 16],\n"         // R8G8B8 stores blue first
      "  \"0x08000011\": [3, 2, 1],\n"
      "  \"0x08000012\": [128, 128, 128],\n"      // alpha 127 never counts
      "  \"0x08000013\": [200, 100, 50],\n"       // the landscape kind stores red first
      "  \"0x08000014\": [7, 7, 7],\n"            // three pixels of 7 beat one of 200
      "  \"0x08000015\": [153, 153, 153],\n"
      "  \"0x08000016\": [255, 0, 0],\n"          // two half-opaque reds from the texture's palette
      "  \"0x08000017\": [0, 255, 0],\n"          // surface palette: 2 blue, 2 green; green's bucket is higher
      "  \"0x08000018\": [16, 32, 48],\n"         // Index16 01 02 is entry 513
      "  \"0x08000019\": [42, 42, 42],\n"         // the surface palette is not fetched for A8
      "  \"0x0800001A\": [170, 170, 170],\n"      // (2 * 255 + 0) / 3
      "  \"0x0800001B\": [164, 0, 0],\n"          // 5-bit 20 expands to 164; alpha 136
      "  \"0x0800001C\": [0, 0, 255],\n"          // the green half has alpha 36
      "  \"0x0800001D\": [128, 128, 128],\n"      // transparent black only
      "  \"0x0800001E\": [9, 99, 199],\n"
      "  \"0x0800001F\": [128, 128, 128],\n"      // no pixels
      "  \"0x08FFFFFF\": [255, 255, 255]\n"
      "}\n";
  EXPECT_EQ(read_file(dir_ / "data/huemark.json"), expected_json);

  // In id order: 3 solid, 16 textured, 13 failures, 1 solid; step 1 with n = 33.
  const std::string outcomes = "SSSTTTTTTTTTTTTTTTTEEEEEEEEEEEEES";
  std::string expected_err = "huemark: found 33 surfaces in portal DAT; processing 33\n";
  int solid = 0, textured = 0, errors = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i != 0) {
      expected_err += fmt::format("  [{:>5}/   33] ok={} (solid={} textured={}) err={}\n", i, solid + textured, solid,
                                  textured, errors);
    }
    (outcomes[i] == 'S' ? solid : outcomes[i] == 'T' ? textured : errors) += 1;
  }
  expected_err += "done. resolved=20 (solid=4 textured=16) errors=13\n";
  expected_err += fmt::format("wrote data/huemark.json ({:.1f} KB)\n", static_cast<double>(expected_json.size()) / 1024);
  EXPECT_EQ(r.err, expected_err);

  // Byte-identical on a second run.
  const ProcessResult again = run({"--portal-dat", archive.string(), "--out", "data/again.json"});
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_EQ(read_file(dir_ / "data/again.json"), expected_json);
}

// ---------------------------------------------------------------------------------------
// Damaged archives: each ends with the documented outcome, in little memory. (A run that
// fell back to work growing with files times chain length would take hours: the suite's
// time-out catches that; the outcomes show that the budget stepped in.)

struct Damage {
  std::string name;
  std::function<dat::Bytes()> archive;
  int exit_status;
  // Exit 1: a text the report must contain. Exit 0: the done line.
  std::string expected;
  // Exit 0: the colour map written.
  std::string json = "{\n}\n";
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// What a run may allocate (RLIMIT_DATA): one surface's data, the directory index and the
// per-run memos, never the archive itself, which is mapped from the page cache or read a
// block at a time. The sanitizers' shadow memory would not fit, so they run without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDataLimit = 0;
#else
constexpr std::uint64_t kDataLimit = std::uint64_t{64} << 20;
#endif

// A colour map of `count` surfaces from 0x08000000 on, all of colour `grey`.
std::string grey_map(std::uint32_t count, int grey) {
  std::string json = "{\n";
  for (std::uint32_t i = 0; i < count; ++i) {
    json += fmt::format("  \"0x{:08X}\": [{}, {}, {}]{}\n", 0x08000000 + i, grey, grey, grey, i + 1 < count ? "," : "");
  }
  return json + "}\n";
}

dat::Bytes with_header_cut_at(std::size_t length) {
  dat::Bytes bytes = ArchiveBuilder().add_file(0x08000001, dat::testing::solid_surface(1)).build();
  bytes.resize(length);
  return bytes;
}

// A two-node directory whose child points back at `back_to_root ? the root : itself`.
dat::Bytes looping_directory(bool back_to_root) {
  dat::testing::ArchiveImage image(256);
  const auto nodes = image.reserve_chains(std::vector<dat::testing::ChainRequest>(2, {.size = 1716}));
  dat::testing::NodeContent root{.entries = {dat::DatFileEntry{0, 0x08000001, 0, 0, 0, 0}}};
  root.branches[0] = nodes[1].offset;
  dat::testing::NodeContent child{.entries = {dat::DatFileEntry{0, 0x08000002, 0, 0, 0, 0}}};
  child.branches[0] = back_to_root ? nodes[0].offset : nodes[1].offset;
  image.write_node(nodes[0], root);
  image.write_node(nodes[1], child);
  image.header().root_offset = nodes[0].offset;
  return image.bytes();
}

// One surface whose own file (or whose texture) carries the damage; `patch` may damage the
// built image further.
dat::Bytes one_surface(dat::Bytes surface, std::uint32_t block_size = 64,
                       std::function<void(dat::testing::BuiltArchive&)> patch = nullptr,
                       std::vector<std::pair<std::uint32_t, dat::Bytes>> more = {},
                       dat::testing::FileOptions options = {}) {
  ArchiveBuilder builder({.block_size = block_size});
  builder.add_file(0x08000001, std::move(surface), options);
  for (auto& [id, bytes] : more) builder.add_file(id, std::move(bytes));
  dat::testing::BuiltArchive built = builder.build_image();
  if (patch) patch(built);
  return built.image.bytes();
}

// A surface whose last mip is `texture_bytes`.
dat::Bytes textured_with(dat::Bytes texture_bytes, std::vector<std::pair<std::uint32_t, dat::Bytes>> more = {}) {
  more.emplace_back(0x05000001, dat::testing::surface_texture(0x05000001, {0x06000001}));
  more.emplace_back(0x06000001, std::move(texture_bytes));
  return one_surface(dat::testing::textured_surface(0x05000001, 0), 64, nullptr, std::move(more));
}

const std::string kOneFailed = "done. resolved=0 (solid=0 textured=0) errors=1";

// `count` files whose directory entries all point into one chain of `blocks` blocks of 8
// bytes carrying `data` over and over: the chain read again for every file would take hours.
// `id_of(i)` names file i; `start_of(i)` is the block of the chain its entry names. `more`
// files go beside them; all fit a root of 61 entries and 62 leaves of 61 (3,843 in all).
dat::Bytes files_sharing_one_chain(std::uint32_t count, std::size_t blocks, bool scattered, const dat::Bytes& data,
                                   const std::function<std::uint32_t(std::uint32_t)>& id_of,
                                   const std::function<std::size_t(std::uint32_t)>& start_of,
                                   std::vector<std::pair<std::uint32_t, dat::Bytes>> more = {}) {
  dat::testing::ArchiveImage image(8);
  dat::Bytes content(4 * blocks);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = data[i % data.size()];
  const dat::testing::Chain chain =
      image.append_chain(content, {}, scattered ? dat::testing::Placement::scatter(3) : dat::testing::Placement{});
  std::vector<dat::DatFileEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = start_of(i);
    entries.push_back(dat::DatFileEntry{0, id_of(i), chain.blocks[start],
                                        static_cast<std::uint32_t>(content.size() - 4 * start), 0, 0});
  }
  for (auto& [id, bytes] : more) entries.push_back(dat::testing::make_entry(id, image.append_chain(bytes)));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  dat::testing::NodeContent root{.entries = {entries.begin(), entries.begin() + 61}};
  for (std::size_t leaf = 0; leaf < 62 && 61 + 61 * leaf < entries.size(); ++leaf) {
    const auto from = entries.begin() + static_cast<std::ptrdiff_t>(61 + 61 * leaf);
    const auto to = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), 61 + 61 * (leaf + 1)));
    root.branches[leaf] = image.append_node(dat::testing::NodeContent{.entries = {from, to}}).offset;
  }
  image.header().root_offset = image.append_node(root).offset;
  return image.bytes();
}

std::vector<Damage> damage_cases() {
  using dat::testing::ByteWriter;
  using dat::testing::EntryField;
  std::vector<Damage> cases;
  const std::pair<std::size_t, const char*> cuts[] = {{0, "magic"},         {323, "magic"},      {326, "block_size"},
                                                      {352, "root_offset"}, {379, "game_version"}, {385, "version_string"},
                                                      {398, "version_minor"}};
  for (const auto& [length, field] : cuts) {
    cases.push_back({fmt::format("HeaderCutAt{}", length), [length] { return with_header_cut_at(length); }, 1,
                     fmt::format("While parsing field '{}' in DatHeader", field)});
  }
  cases.push_back({"DirectoryLoopsToItself", [] { return looping_directory(false); }, 1, "links back to itself"});
  cases.push_back({"DirectoryLoopsToTheRoot", [] { return looping_directory(true); }, 1, "links back to itself"});
  cases.push_back({"EntryCount62",
                   [] {
                     dat::testing::ArchiveImage image(256);
                     std::vector<dat::DatFileEntry> entries(61, dat::DatFileEntry{0, 0x08000001, 0, 0, 0, 0});
                     image.header().root_offset =
                         image.append_node(dat::testing::NodeContent{.entries = entries, .entry_count = 62}).offset;
                     return image.bytes();
                   },
                   1, "While parsing field 'bit_flags' in DatFileEntry"});
  cases.push_back({"RootBeyondTheEnd",
                   [] {
                     dat::testing::ArchiveImage image(256);
                     image.header().root_offset = 0x40000000;
                     return image.bytes();
                   },
                   1, "IO error: failed to fill whole buffer"});
  cases.push_back({"RootChainLoopsWithoutPayload",
                   [] {
                     dat::testing::ArchiveImage image(4);
                     const std::uint32_t a = image.append_raw(dat::Bytes(4));
                     const std::uint32_t b = image.append_raw(dat::Bytes(4));
                     image.patch_u32(a, b);
                     image.patch_u32(b, a);
                     image.header().root_offset = a;
                     return image.bytes();
                   },
                   1, "Corruption detected"});
  cases.push_back({"BlockSizeBelowFour",
                   [] {
                     dat::Bytes bytes = ArchiveBuilder().add_file(0x08000001, dat::testing::solid_surface(1)).build();
                     bytes[324] = 2;
                     bytes[325] = bytes[326] = bytes[327] = 0;
                     return bytes;
                   },
                   1, "Corruption detected: block size 2"});

  cases.push_back({"FileChainBeyondTheEnd",
                   [] {
                     return one_surface(dat::testing::solid_surface(1), 64, [](dat::testing::BuiltArchive& built) {
                       built.patch_entry(0x08000001, EntryField::Offset, 0x7FFFFFF0);
                     });
                   },
                   0, kOneFailed});
  cases.push_back({"FileChainLoopsWithoutPayload",
                   [] {
                     return one_surface(dat::testing::solid_surface(1), 4, [](dat::testing::BuiltArchive& built) {
                       const dat::testing::Chain& chain = built.files.at(0x08000001);
                       built.image.patch_u32(chain.blocks[0], chain.blocks[0]);
                     });
                   },
                   0, kOneFailed});
  cases.push_back({"AbsurdFileSize",
                   [] {
                     return one_surface(dat::testing::solid_surface(1), 64, [](dat::testing::BuiltArchive& built) {
                       built.patch_entry(0x08000001, EntryField::Size, 0xFFFFFFF0);
                     });
                   },
                   0, kOneFailed});
  cases.push_back({"AbsurdLrsAnnouncedSize",
                   [] {
                     ByteWriter stream;
                     stream.u32(0xFFFFFFFF).u8(0x00);
                     for (int i = 0; i < 8; ++i) stream.u8(0x41);
                     return one_surface(stream.take(), 64, nullptr, {}, {.extra_flags = 1});
                   },
                   0, kOneFailed});
  cases.push_back({"NegativeDxtDimensions",
                   [] { return textured_with(dat::testing::texture(0x06000001, -1, -1, kDxt5, dat::Bytes(16, 0))); },
                   0, kOneFailed});
  cases.push_back({"HugeDxtDimensions",
                   [] { return textured_with(dat::testing::texture(0x06000001, 65535, 65535, kDxt1, dat::Bytes(8, 0))); },
                   0, kOneFailed});
  cases.push_back({"HugeDirectDimensions",
                   [] { return textured_with(dat::testing::texture(0x06000001, 1 << 20, 1 << 20, kA8R8G8B8, {})); },
                   0, kOneFailed});
  cases.push_back({"NegativeTextureLength",
                   [] {
                     return textured_with(ByteWriter().u32(0x06000001).u32(0).i32(1).i32(1).u32(kA8).i32(-1).take());
                   },
                   0, kOneFailed});
  cases.push_back({"HugeTextureLength",
                   [] {
                     return textured_with(
                         ByteWriter().u32(0x06000001).u32(0).i32(1).i32(1).u32(kA8).i32(0x7FFFFFFF).u8(1).take());
                   },
                   0, kOneFailed});
  cases.push_back({"NegativeMipCount",
                   [] {
                     return one_surface(dat::testing::textured_surface(0x05000001, 0), 64, nullptr,
                                        {{0x05000001, ByteWriter().u32(0x05000001).u32(0).u8(0).i32(-1).take()}});
                   },
                   0, kOneFailed});
  cases.push_back({"HugeMipCount",
                   [] {
                     return one_surface(dat::testing::textured_surface(0x05000001, 0), 64, nullptr,
                                        {{0x05000001, ByteWriter().u32(0x05000001).u32(0).u8(0).i32(0x7FFFFFFF).take()}});
                   },
                   0, kOneFailed});

  // Thousands of surfaces whose entries all name one long chain of tiny blocks, 2 MB and
  // 16 MB, its blocks one after another or scattered. Every walk of the chain costs its
  // length; the surfaces read it until their walks have cost the archive's length and 64 MiB
  // more, and every later one fails at once as Corruption. The chain holds solid surface
  // records over and over. 2 MB: (2.3 MB + 64 MiB) / 2 MiB a walk = 33 surfaces read;
  // 16 MB: (17 MB + 64 MiB) / 16 MiB = 5.
  const dat::Bytes grey = dat::testing::solid_surface(0xFF808080);
  for (const auto& [name, blocks, scattered, read] :
       {std::tuple{"SurfacesSharingA2MBChain", std::size_t{1} << 18, false, 33u},
        std::tuple{"SurfacesSharingA2MBScatteredChain", std::size_t{1} << 18, true, 33u},
        std::tuple{"SurfacesSharingA16MBChain", std::size_t{1} << 21, false, 5u}}) {
    cases.push_back({name,
                     [blocks, scattered, grey] {
                       return files_sharing_one_chain(
                           61 * 63, blocks, scattered, grey, [](std::uint32_t i) { return 0x08000000 + i; },
                           [](std::uint32_t) { return std::size_t{0}; });
                     },
                     0, fmt::format("done. resolved={0} (solid={0} textured=0) errors={1}", read, 61 * 63 - read),
                     grey_map(read, 128)});
  }
  // Entries that start anywhere along the shared chain: each reads a different length of it,
  // so more of them fit in the same budget.
  cases.push_back({"SurfacesEnteringOneChainAnywhere",
                   [grey] {
                     return files_sharing_one_chain(
                         61 * 63, std::size_t{1} << 18, true, grey, [](std::uint32_t i) { return 0x08000000 + i; },
                         [](std::uint32_t i) { return std::size_t{(i * 7919u) % (1u << 18)} / 5 * 5; });
                   },
                   0, "done. resolved=67 (solid=67 textured=0) errors=3776", grey_map(67, 128)});
  // Textures, each named by a surface of its own through a SurfaceTexture of its own, whose
  // entries all name one chain that holds a 2 MB A8 texture: the textures are distinct, so
  // the resolver's memo does not help; the budget does. A texture's walk costs 2 MiB, as the
  // surfaces' chains above, but the SurfaceTextures and surfaces cost a little too: 65 read.
  cases.push_back({"TexturesSharingA2MBChain",
                   [] {
                     const dat::Bytes pixels(4 * (std::size_t{1} << 18) - 24, 0x40);
                     const dat::Bytes record =
                         dat::testing::texture(0x06000000, 1024, 512, dat::testing::format_id::kA8,
                                               dat::Bytes(pixels.begin(), pixels.begin() + 1024 * 512));
                     std::vector<std::pair<std::uint32_t, dat::Bytes>> more;
                     for (std::uint32_t i = 0; i < 1200; ++i) {
                       more.emplace_back(0x08000000 + i, dat::testing::textured_surface(0x05000000 + i, 0));
                       more.emplace_back(0x05000000 + i, dat::testing::surface_texture(0x05000000 + i, {0x06000000 + i}));
                     }
                     return files_sharing_one_chain(
                         1200, (record.size() + 3) / 4, false, record, [](std::uint32_t i) { return 0x06000000 + i; },
                         [](std::uint32_t) { return std::size_t{0}; }, std::move(more));
                   },
                   0, "done. resolved=65 (solid=0 textured=65) errors=1135", grey_map(65, 64)});
  cases.push_back({"NegativePaletteCount",
                   [] {
                     return textured_with(dat::testing::texture(0x06000001, 1, 1, kP8, dat::Bytes{0}, 0x04000001),
                                          {{0x04000001, ByteWriter().u32(0x04000001).i32(-1).take()}});
                   },
                   0, kOneFailed});
  return cases;
}

class DamagedArchive : public EndToEnd, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedArchive, EndsWithItsOutcomeInLittleMemory) {
  const Damage& damage = GetParam();
  const fs::path archive = dir_ / "damaged.dat";
  ASSERT_TRUE(dat::testing::write_bytes(archive, damage.archive()).has_value());
  // Also under an address-space limit (`ulimit -v`), which refuses large anonymous mappings:
  // nothing may depend on one. The sanitizers reserve terabytes of it, so they go without.
  std::vector<ProcessLimits> limits{{.data_bytes = kDataLimit}};
#if !defined(__SANITIZE_ADDRESS__)
  limits.push_back({.data_bytes = kDataLimit, .address_space_bytes = std::uint64_t{1} << 30});
#endif
  for (const ProcessLimits& limit : limits) {
    SCOPED_TRACE(limit.address_space_bytes);
    fs::remove(dir_ / "map.json");
    const ProcessResult r = run_huemark({"--portal-dat", archive.string(), "--out", "map.json"}, dir_, limit);
    EXPECT_EQ(r.exit_status, damage.exit_status) << r.err;
    if (damage.exit_status == 1) {
      EXPECT_EQ(r.err.rfind("Error: open " + archive.string() + "\n\nCaused by:\n", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(damage.expected), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "map.json"));
    } else {
      EXPECT_NE(r.err.find("\n" + damage.expected + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(read_file(dir_ / "map.json"), damage.json);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
}  // namespace huemark
