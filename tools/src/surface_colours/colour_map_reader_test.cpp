/*
 * Tests the colour map reader in two layers. parse_colour_map is checked on text: every map
 * colour_map_json writes reads back equal, layout and key order are free, and each way a text can
 * be refused has its exact message. read_colour_map is checked on paths: a regular file, a pipe,
 * missing or misplaced paths, an empty file, and a sparse file just past kMaxColourMapBytes.
 * Messages are compared as whole strings, so any change in colour_map_error_text's wording, or in
 * the JSON parser's own text, fails here.
 */
#include "surface_colours/colour_map_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "scratch_directory_test.h"
#include "surface_colours/colour_map_writer.h"

namespace huemark {
namespace {

namespace fs = std::filesystem;

// The message for a text that is refused, or "" when it is read.
std::string fault_of(std::string_view text) {
  // Turning the result into one string lets each table case below be checked with a single
  // EXPECT_EQ.
  const auto map = parse_colour_map(text);
  return map ? "" : colour_map_error_text(map.error());
}

TEST(ParseColourMap, ReadsEveryMapTheWriterWrites) {
  // The maps cover the empty map, ids at both ends of the 0x08 range, and channels 0 and 255.
  const ColourMap maps[] = {
      {},
      {{0x08000001, {18, 52, 86}}},
      {{0x08000000, {0, 0, 0}}, {0x0800ABCD, {255, 255, 255}}, {0x08FFFFFF, {128, 0, 7}}},
  };
  for (const ColourMap& map : maps) {
    const std::string text = colour_map_json(map);
    const auto read = parse_colour_map(text);
    ASSERT_TRUE(read.has_value()) << text << colour_map_error_text(read.error());
    EXPECT_EQ(*read, map) << text;
  }
}

// Whitespace, order and layout are JSON's business; the map is the same.
TEST(ParseColourMap, TakesAnyLayoutAndOrder) {
  const ColourMap expected{{0x08000001, {1, 2, 3}}, {0x08000002, {0, 0, 255}}};
  // The layouts differ in whitespace, carriage returns and key order. The last also starts with a
  // UTF-8 byte order mark, ends in blank lines and gives a channel as -0, which arrives as the
  // signed integer 0 and lies in range.
  const std::string texts[] = {
      R"({"0x08000001":[1,2,3],"0x08000002":[0,0,255]})",
      "{\n\t\"0x08000002\" : [ 0 , 0 , 255 ] ,\r\n\"0x08000001\":\n[\n1,\n2,\n3\n]\n}",
      "\xEF\xBB\xBF{\"0x08000001\": [1, 2, 3], \"0x08000002\": [-0, 0, 255]}  \n\n",
  };
  for (const std::string& text : texts) {
    const auto read = parse_colour_map(text);
    ASSERT_TRUE(read.has_value()) << text << "\n" << colour_map_error_text(read.error());
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(ParseColourMap, SaysWhereAndWhyATextIsNoColourMap) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const std::string bad =
      "not a colour map: line 1: the value of \"0x08000001\" is not [r, g, b] with integers 0 to 255: ";
  const Case cases[] = {
      // Not JSON at all, with the line and column where the parser stopped.
      {"", "not JSON: the file is empty"},
      {"   \n",
       "not JSON: line 2, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"{\n  \"0x08000001\": [1, 2, 3],\n}\n",
       "not JSON: line 3, column 1: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"{\n  \"0x08000001\": [1, 2, 3]\n",
       "not JSON: line 3, column 1: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"{\"0x08000001\": [1, 2, 3]} {}",
       "not JSON: line 1, column 27: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"{\"" + std::string(100, 'x') + "\x01\": 1}",
       "not JSON: line 1, column 103: syntax error while parsing object key - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(36, 'x') + "...'; expected string literal"},
      {"{\"0x08000001\": [1, 2, 3\xFF]}",
       "not JSON: line 1, column 24: syntax error while parsing array - invalid literal; last read: '3\uFFFD'; "
       "expected ']'"},
      // JSON, but not a map.
      {"[[1, 2, 3]]", "not a colour map: line 1: the top level is an array, not an object"},
      {"\n\nnull", "not a colour map: line 3: the top level is null, not an object"},
      {"\"0x08000001\"", "not a colour map: line 1: the top level is a string, not an object"},
      // Keys that are no surface id, or one already given.
      {"{\n\"0x0800000a\": [1, 2, 3]}",
       "not a colour map: line 2: key \"0x0800000a\" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"0X0800000A\": [1, 2, 3]}",
       "not a colour map: line 1: key \"0X0800000A\" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"0x800000A\": [1, 2, 3]}",
       "not a colour map: line 1: key \"0x800000A\" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"0x08000001 \": [1, 2, 3]}",
       "not a colour map: line 1: key \"0x08000001 \" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"a\\u0000b\\u00e9\": [1, 2, 3]}",
       "not a colour map: line 1: key \"a\\u0000b\\u00e9\" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"" + std::string(100, 'x') + "\": 1}",
       "not a colour map: line 1: key \"" + std::string(37, 'x') + "...\" is not \"0x\" and 8 upper-case hex digits"},
      {"{\"0x09000001\": [1, 2, 3]}",
       "not a colour map: line 1: key \"0x09000001\" is not a surface id: its top byte is 09, not 08"},
      {"{\"0x00000008\": [1, 2, 3]}",
       "not a colour map: line 1: key \"0x00000008\" is not a surface id: its top byte is 00, not 08"},
      {"{\n  \"0x08000001\": [1, 2, 3],\n  \"0x08000002\": [1, 2, 3],\n  \"0x08000001\": [1, 2, 3]\n}",
       "not a colour map: line 4: key \"0x08000001\" appears more than once"},
      // Values that are no colour.
      {"{\"0x08000001\": [1, 2]}", bad + "it has 2 entries"},
      {"{\"0x08000001\": [1]}", bad + "it has 1 entry"},
      {"{\"0x08000001\": []}", bad + "it has 0 entries"},
      {"{\"0x08000001\": [1, 2, 3, 4]}", bad + "it has more than 3 entries"},
      {"{\"0x08000001\": [1, 2, 3, \"x\"]}", bad + "it has more than 3 entries"},
      {"{\"0x08000001\": [1.0, 2, 3]}", bad + "an entry is 1.0"},
      {"{\"0x08000001\": [1, 2e0, 3]}", bad + "an entry is 2e0"},
      {"{\"0x08000001\": [1, 2, -1]}", bad + "an entry is -1"},
      {"{\"0x08000001\": [256, 2, 3]}", bad + "an entry is 256"},
      {"{\"0x08000001\": [18446744073709551616, 2, 3]}", bad + "an entry is 18446744073709551616"},
      {"{\"0x08000001\": [" + std::string(100, '9') + ", 2, 3]}", bad + "an entry is " + std::string(37, '9') + "..."},
      {"{\"0x08000001\": [\"1\", 2, 3]}", bad + "an entry is a string"},
      {"{\"0x08000001\": [true, 2, 3]}", bad + "an entry is true"},
      {"{\"0x08000001\": [null, 2, 3]}", bad + "an entry is null"},
      {"{\"0x08000001\": [[1], 2, 3]}", bad + "an entry is an array"},
      {"{\"0x08000001\": [{}, 2, 3]}", bad + "an entry is an object"},
      {"{\"0x08000001\": \"#010203\"}", bad + "it is a string"},
      {"{\"0x08000001\": 66051}", bad + "it is 66051"},
      {"{\"0x08000001\": false}", bad + "it is false"},
      {"{\"0x08000001\": {\"r\": 1}}", bad + "it is an object"},
      // A number's line is its own, though the parser has read the line feed after it.
      {"{\n  \"0x08000001\": [\n    1,\n    2.5\n  ]\n}",
       "not a colour map: line 4: the value of \"0x08000001\" is not [r, g, b] with integers 0 to 255: "
       "an entry is 2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// Gives each test a scratch directory, dir_, in which its files are made.
class ReadColourMap : public dat::testing::ScratchDirectoryTest {
 protected:
  static std::string fault_of(const fs::path& path) {
    const auto map = read_colour_map(path);
    return map ? "" : colour_map_error_text(map.error());
  }
};

TEST_F(ReadColourMap, ReadsAFileOrAPipeToItsEnd) {
  ColourMap map;
  // There are 5000 ids spaced 7 apart. The red channel is i cut to 8 bits, so it wraps every 256
  // entries and the colours vary.
  for (std::uint32_t i = 0; i < 5000; ++i) map[0x08000000 + 7 * i] = {static_cast<std::uint8_t>(i), 1, 2};
  const std::string text = colour_map_json(map);  // several times the size of one read
  std::ofstream(dir_ / "map.json") << text;
  const auto from_file = read_colour_map(dir_ / "map.json");
  ASSERT_TRUE(from_file.has_value()) << colour_map_error_text(from_file.error());
  EXPECT_EQ(*from_file, map);

  // Reading through /proc/self/fd makes the path a pipe rather than a regular file. That exercises
  // read_whole_file's growing buffer rather than the one sized by fstat.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The writer needs its own thread because a pipe holds only a limited amount. Writing the whole
  // text before reading could block with no reader.
  std::thread writer([&] {
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fds[1], rest.data(), rest.size());
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fds[1]);
  });
  const auto from_pipe = read_colour_map(fmt::format("/proc/self/fd/{}", fds[0]));
  // The join comes only after the read: the reader has already consumed everything the writer
  // sent.
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(from_pipe.has_value()) << colour_map_error_text(from_pipe.error());
  EXPECT_EQ(*from_pipe, map);
}

TEST_F(ReadColourMap, SaysWhyAFileCannotBeRead) {
  EXPECT_EQ(fault_of(dir_ / "missing.json"), "No such file or directory (os error 2)");
  // Opening a directory read-only succeeds on Linux, and it is the read that fails with EISDIR. So
  // this case reaches read_whole_file's read-error path, not its open path.
  EXPECT_EQ(fault_of(dir_), "Is a directory (os error 21)");
  EXPECT_EQ(fault_of(dir_ / "missing" / "map.json"), "No such file or directory (os error 2)");
  std::ofstream(dir_ / "file") << "{}";
  // A regular file used as a directory in the path makes open fail with ENOTDIR rather than
  // ENOENT.
  EXPECT_EQ(fault_of(dir_ / "file" / "map.json"), "Not a directory (os error 20)");
  // A file that exists but holds no bytes reads as empty text, which parse_colour_map refuses with
  // the Empty kind.
  std::ofstream(dir_ / "empty.json").flush();
  EXPECT_EQ(fault_of(dir_ / "empty.json"), "not JSON: the file is empty");
}

// A file longer than any colour map is refused by its size, before a byte of it is read; the
// file here is sparse, so it costs no disk.
TEST_F(ReadColourMap, RefusesAFileLargerThanAnyMap) {
  const fs::path huge = dir_ / "huge.json";
  std::ofstream(huge).flush();
  // The file is one byte past the limit, the smallest size the fstat check refuses.
  fs::resize_file(huge, kMaxColourMapBytes + 1);
  EXPECT_EQ(fault_of(huge), "not a colour map: larger than 1 GiB");
}

}  // namespace
}  // namespace huemark
