// Runs the built huemark-diff on colour maps written by huemark (the demo archive and its
// update) and on small hand-made ones, and compares its standard output, standard error and
// exit status with values worked out apart from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "huemark_process.h"
#include "scratch_directory_test.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;
using huemark::testing::ProcessResult;
using huemark::testing::read_file;
using huemark::testing::run_diff;
using huemark::testing::run_huemark;
using huemark::testing::run_program;

class DiffEndToEnd : public dat::testing::ScratchDirectoryTest {
 protected:
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // The map huemark writes for the demo archive, or for its update: "old.json", "new.json".
  void write_demo_maps() {
    for (const bool updated : {false, true}) {
      const std::string archive = updated ? "updated.dat" : "demo.dat";
      std::vector<std::string> args{archive};
      if (updated) args.insert(args.begin(), "--updated");
      ASSERT_EQ(run_program(MAKE_DEMO_ARCHIVE_BINARY, args, dir_).exit_status, 0);
      const ProcessResult run =
          run_huemark({"--portal-dat", archive, "--out", updated ? "new.json" : "old.json"}, dir_);
      ASSERT_EQ(run.exit_status, 0) << run.err;
    }
  }

  ProcessResult diff(const std::vector<std::string>& args) { return run_diff(args, dir_); }
};

// The demo's update, as the README's compare view shows it: the summary, then every change
// with both colours, the largest move first, then the added and the removed surfaces.
TEST_F(DiffEndToEnd, ListsWhatTheDemoUpdateChanged) {
  write_demo_maps();
  const ProcessResult text = diff({"old.json", "new.json"});
  EXPECT_EQ(text.exit_status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "4 added, 2 removed, 7 changed, 111 unchanged\n"
            "changed  0x08000005  #bfbf00  191, 191, 0    ->  #0000bf  0, 0, 191      ΔE 189.2\n"
            "changed  0x0800005D  #0086e6  0, 134, 230    ->  #e60084  230, 0, 132    ΔE  90.1\n"
            "changed  0x08000012  #200080  32, 0, 128     ->  #800060  128, 0, 96     ΔE  45.2\n"
            "changed  0x0800001F  #80ff00  128, 255, 0    ->  #59b300  89, 179, 0     ΔE  35.6\n"
            "changed  0x0800003B  #00bf60  0, 191, 96     ->  #00b359  0, 179, 89     ΔE   5.1\n"
            "changed  0x0800002A  #200080  32, 0, 128     ->  #350080  53, 0, 128     ΔE   4.6\n"
            "changed  0x08000070  #aca298  172, 162, 152  ->  #b7ada3  183, 173, 163  ΔE   4.1\n"
            "added    0x0800007C                              #d9a300  217, 163, 0\n"
            "added    0x0800007D                              #00d936  0, 217, 54\n"
            "added    0x0800007E                              #0036d9  0, 54, 217\n"
            "added    0x0800007F                              #d900a3  217, 0, 163\n"
            "removed  0x0800000A  #00ff40  0, 255, 64\n"
            "removed  0x08000033  #804000  128, 64, 0\n");

  // The ΔE values to four decimals, from the CIE 1976 formula worked out in Python apart from
  // the program (tests/colour_difference/reference.py).
  const ProcessResult json = diff({"--json", "old.json", "new.json"});
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(json.err, "4 added, 2 removed, 7 changed, 111 unchanged\n");
  EXPECT_EQ(json.out,
            R"({"id":"0x08000005","change":"changed","before":[191,191,0],"after":[0,0,191],"delta_e":189.2208})"
            "\n"
            R"({"id":"0x0800005D","change":"changed","before":[0,134,230],"after":[230,0,132],"delta_e":90.0796})"
            "\n"
            R"({"id":"0x08000012","change":"changed","before":[32,0,128],"after":[128,0,96],"delta_e":45.1992})"
            "\n"
            R"({"id":"0x0800001F","change":"changed","before":[128,255,0],"after":[89,179,0],"delta_e":35.6029})"
            "\n"
            R"({"id":"0x0800003B","change":"changed","before":[0,191,96],"after":[0,179,89],"delta_e":5.0708})"
            "\n"
            R"({"id":"0x0800002A","change":"changed","before":[32,0,128],"after":[53,0,128],"delta_e":4.6492})"
            "\n"
            R"({"id":"0x08000070","change":"changed","before":[172,162,152],"after":[183,173,163],"delta_e":4.0971})"
            "\n"
            R"({"id":"0x0800007C","change":"added","after":[217,163,0]})"
            "\n"
            R"({"id":"0x0800007D","change":"added","after":[0,217,54]})"
            "\n"
            R"({"id":"0x0800007E","change":"added","after":[0,54,217]})"
            "\n"
            R"({"id":"0x0800007F","change":"added","after":[217,0,163]})"
            "\n"
            R"({"id":"0x0800000A","change":"removed","before":[0,255,64]})"
            "\n"
            R"({"id":"0x08000033","change":"removed","before":[128,64,0]})"
            "\n");

  // --min-delta: the two smallest moves (4.6 and 4.1) count as unchanged now.
  const ProcessResult gated = diff({"--json", "--min-delta", "5", "old.json", "new.json"});
  EXPECT_EQ(gated.exit_status, 1);
  EXPECT_EQ(gated.err, "4 added, 2 removed, 5 changed, 113 unchanged\n");
  const std::string five_changes = json.out.substr(0, json.out.find(R"({"id":"0x0800002A")"));
  EXPECT_EQ(gated.out, five_changes + json.out.substr(json.out.find(R"({"id":"0x0800007C")")));
}

// Equal maps list nothing and exit 0, however each is laid out; so do maps whose every move
// is below --min-delta. Standard output then holds the summary alone, or nothing in JSON.
TEST_F(DiffEndToEnd, NothingToListExitsZero) {
  write_demo_maps();
  write("compact.json", R"({"0x08000002":[0,0,0],"0x08000001":[18,52,86]})");
  write("pretty.json", "{\n  \"0x08000001\": [18, 52, 86],\n  \"0x08000002\": [0, 0, 0]\n}\n");
  write("moved.json", "{\n  \"0x08000001\": [18, 52, 87],\n  \"0x08000002\": [0, 0, 1]\n}\n");
  struct Case {
    std::vector<std::string> args;
    std::string summary;
  };
  const Case cases[] = {
      {{"old.json", "old.json"}, "0 added, 0 removed, 0 changed, 120 unchanged\n"},
      {{"compact.json", "pretty.json"}, "0 added, 0 removed, 0 changed, 2 unchanged\n"},
      {{"--min-delta", "1", "pretty.json", "moved.json"}, "0 added, 0 removed, 0 changed, 2 unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult text = diff(c.args);
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_EQ(text.out, c.summary);
    EXPECT_EQ(text.err, "");
    std::vector<std::string> json_args = c.args;
    json_args.insert(json_args.begin(), "--json");
    const ProcessResult json = diff(json_args);
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, c.summary);
  }
  // Without the threshold the same two moves (0.7 and 0.4) are listed.
  EXPECT_EQ(diff({"pretty.json", "moved.json"}).exit_status, 1);
}

// A map that is missing, unreadable, damaged or something else altogether is trouble: every
// bad map is named with what is wrong with it, nothing is listed, and the status is 2.
TEST_F(DiffEndToEnd, TroubleNamesTheFileAndListsNothing) {
  write_demo_maps();
  const std::string whole = read_file(dir_ / "new.json");
  write("cut.json", whole.substr(0, whole.size() / 2));
  write("package.json", "{\n  \"name\": \"huemark-web\",\n  \"private\": true\n}\n");
  write("explain.json", "{\"id\":\"0x08000001\",\"outcome\":\"solid\",\"colour\":[18,52,86]}\n");
  write("floats.json", "{\n  \"0x08000001\": [0.5, 0.25, 1.0]\n}\n");
  write("empty.json", "");
  fs::create_directory(dir_ / "dir.json");
  struct Case {
    std::string old_map;
    std::string new_map;
    std::string err;
  };
  const Case cases[] = {
      {"missing.json", "new.json", "huemark-diff: missing.json: No such file or directory (os error 2)\n"},
      {"old.json", "dir.json", "huemark-diff: dir.json: Is a directory (os error 21)\n"},
      {"old.json", "cut.json",
       "huemark-diff: cut.json: not JSON: line 63, column 17: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal\n"},
      {"package.json", "new.json",
       "huemark-diff: package.json: not a colour map: line 2: key \"name\" is not \"0x\" and 8 upper-case hex "
       "digits\n"},
      {"old.json", "explain.json",
       "huemark-diff: explain.json: not a colour map: line 1: key \"id\" is not \"0x\" and 8 upper-case hex digits\n"},
      {"floats.json", "new.json",
       "huemark-diff: floats.json: not a colour map: line 2: the value of \"0x08000001\" is not [r, g, b] with "
       "integers 0 to 255: an entry is 0.5\n"},
      // Both maps are read before anything else happens, and both are reported.
      {"empty.json", "missing.json",
       "huemark-diff: empty.json: not JSON: the file is empty\n"
       "huemark-diff: missing.json: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.old_map + " " + c.new_map + (json ? " --json" : ""));
      std::vector<std::string> args{c.old_map, c.new_map};
      if (json) args.insert(args.begin(), "--json");
      const ProcessResult r = diff(args);
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// A listing that cannot be written is trouble too, not a silent success.
TEST_F(DiffEndToEnd, StandardOutputThatCannotBeWrittenIsTrouble) {
  write_demo_maps();
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"old.json", "new.json"};
    if (json) args.insert(args.begin(), "--json");
    const ProcessResult full = run_diff(args, dir_, "/dev/full");
    EXPECT_EQ(full.exit_status, 2);
    EXPECT_EQ(full.err, "huemark-diff: standard output: No space left on device (os error 28)\n");
  }
}

TEST_F(DiffEndToEnd, UsageErrorsExitTwoAndHelpGoesToStandardOutput) {
  write("a.json", "{}");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"a.json"},
                                             {"a.json", "a.json", "a.json"},
                                             {"--min-delta", "-1", "a.json", "a.json"},
                                             {"--min-delta", "two", "a.json", "a.json"},
                                             {"--nope", "a.json", "a.json"}}) {
    const ProcessResult r = diff(args);
    EXPECT_EQ(r.exit_status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
  }
  const ProcessResult help = diff({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("Usage: huemark-diff [OPTIONS] OLD NEW"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--min-delta E"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace huemark
