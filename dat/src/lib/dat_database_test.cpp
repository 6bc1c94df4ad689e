/*
 * Tests of DatDatabase::open on archives that `ArchiveImage` builds or that the `ArchiveFileTest`
 * fixture writes, checking failures by their error text. The tests cover missing paths, short
 * headers, header fields read back, how the directory walk picks children and resolves duplicate
 * ids, and the corruption checks for cycles and runaway fan-out. They also cover a tree deep
 * enough to need the explicit stack, and files that cannot be mapped. Each case builds its own
 * image, so no test depends on another's files.
 */
#include "lib/dat_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_file_test.h"
#include "archive_writer.h"
#include "lib/archive_reader.h"

namespace dat {
namespace {

namespace fs = std::filesystem;
using dat::testing::ArchiveImage;
using dat::testing::NodeContent;

// Adding `i >> 8` keeps the pattern from repeating every 256 bytes: `i * 7` alone gives byte 256
// the same value as byte 0 (7 * 256 is 0 mod 256), but with the shift byte 256 is seed + 1 and
// byte 0 is seed.
Bytes sequence(std::size_t size, std::uint8_t seed = 1) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return data;
}

// Frame 0's message and inner text of a BinRead error, or a description of what it was instead.
std::string bin_read_summary(const DatError& error) {
  // Another kind of error is still turned into text, so a failed comparison shows what came back
  // instead.
  if (error.kind() != DatError::Kind::BinRead) return "not BinRead: " + error.text();
  const RecordReadError& record = *error.record_error();
  // The inner error is either an IO error or an assertion failure; the latter is wrapped in a
  // RecordReadError only to get its text.
  std::string inner = std::holds_alternative<IoError>(record.inner())
                          ? std::get<IoError>(record.inner()).text()
                          : RecordReadError(std::get<AssertionFailure>(record.inner())).text();
  // With no frame there is no field name to append.
  if (record.frames().empty()) return inner;
  return inner + " / " + std::get<LocatedFrame>(record.frames()[0]).message;
}

class DatDatabaseTest : public dat::testing::ArchiveFileTest {};

TEST_F(DatDatabaseTest, MissingFileIsAPathError) {
  // The path holds a byte that is not valid UTF-8, and the expected message shows it converted
  // lossily rather than dropped.
  const auto db = DatDatabase::open("/does/not/exist/\xFF.dat");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), DatError::Kind::PathError);
  EXPECT_EQ(db.error().text(),
            "Failed to open file at /does/not/exist/\xEF\xBF\xBD.dat: No such file or directory (os error 2)");
  EXPECT_EQ(db.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

TEST_F(DatDatabaseTest, ShortHeaderNamesTheFirstFieldNotReadWhole) {
  const Bytes whole = ArchiveImage(64).bytes();
  struct Case {
    std::size_t length;
    std::string summary;
  };
  // Ordinary truncation ends with "failed to fill whole buffer"; the version string fails with its
  // own message, as the cases at 380 and 390 show.
  const std::string fill = "failed to fill whole buffer / While parsing field '";
  const Case cases[] = {
      {0, fill + "magic' in DatHeader"},
      {323, fill + "magic' in DatHeader"},
      {324, fill + "block_size' in DatHeader"},
      {330, fill + "file_size' in DatHeader"},
      {352, fill + "root_offset' in DatHeader"},
      {379, fill + "game_version' in DatHeader"},
      {380, "not enough bytes in reader / While parsing field 'version_string' in DatHeader"},
      {390, "not enough bytes in reader / While parsing field 'version_string' in DatHeader"},
      {396, fill + "version_minor' in DatHeader"},
      {399, fill + "version_minor' in DatHeader"},
  };
  for (const Case& c : cases) {
    // Each case keeps only the first `c.length` bytes of a sound image, so the header read runs
    // out of bytes in the named field.
    const auto db = open(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length)));
    ASSERT_FALSE(db.has_value()) << c.length;
    EXPECT_EQ(bin_read_summary(db.error()), c.summary) << c.length;
  }
}

TEST_F(DatDatabaseTest, ShortHeaderTextIsTheFullBacktrace) {
  const auto db = open(Bytes(100, 0));
  ASSERT_FALSE(db.has_value());
  // The text embeds the frame's source line, so it is taken from the error instead of being fixed
  // in the test.
  const auto& frame = std::get<LocatedFrame>(db.error().record_error()->frames().at(0));
  EXPECT_EQ(frame.file, "dat/src/lib/dat_header.cpp");
  // The closing rule is one light-to-heavy corner followed by 53 heavy horizontal bars.
  std::string rule = "\n \u257a";
  for (int i = 0; i < 53; ++i) rule += "\u2501";
  EXPECT_EQ(db.error().text(),
            "Binary read error: \n \u257a\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501"
            "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2505 Backtrace \u2505\u2501\u2501\u2501\u2501\u2501"
            "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2578\n\n"
            " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n           \x1b[1mWhile parsing field "
            "'magic' in DatHeader\x1b[22m\x1b[22m\n     at dat/src/lib/dat_header.cpp:" +
                std::to_string(frame.line) + "\n" + rule + "\u2578\n\n");
}

TEST_F(DatDatabaseTest, DirectoryAsArchiveFailsReadingTheHeader) {
  // Opening a directory succeeds, but the read fails, and open passes that failure into the
  // ByteCursor. It therefore surfaces as a BinRead on the first header field, not as an IO error.
  const auto db = DatDatabase::open(::testing::TempDir());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(bin_read_summary(db.error()), "Is a directory (os error 21) / While parsing field 'magic' in DatHeader");
}

// A zero root offset makes read_node return before touching any block, so a zero block size and a
// bad magic never matter.
TEST_F(DatDatabaseTest, ZeroRootOffsetOpensEmptyWhateverTheHeaderHolds) {
  ArchiveImage image(4);
  image.header().magic = 0;
  image.header().block_size = 0;  // never used: there is nothing to read
  image.header().version_string = Bytes(16, 0xEE);
  auto db = open(image);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_TRUE(db->files().empty());
  EXPECT_EQ(db->header().version_string, Bytes(16, 0xEE));
  ArchiveReader reader(*db);
  // A lookup in an empty index fails with a not-found message, not a crash.
  const auto missing = reader.get_file(0x08000001);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "File ID 08000001 not found in provider");
}

TEST_F(DatDatabaseTest, HeaderFieldsAreKeptAsRead) {
  // Each field gets a distinct value, so two fields swapped on reading would fail the comparison.
  ArchiveImage image(64);
  DatHeader& h = image.header();
  h.magic = 0x5442;
  h.file_size = 1;
  h.dataset = 2;
  h.subset = 3;
  h.free_head = 4;
  h.free_tail = 5;
  h.free_count = 6;
  h.new_lru = 7;
  h.old_lru = 8;
  h.use_lru = 9;
  h.master_map_id = 10;
  h.engine_version = 11;
  h.game_version = 12;
  h.version_string = sequence(16);
  h.version_minor = 13;
  auto db = open(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->header(), h);
}

// Entries for directory tests; their chains are never read.
DatFileEntry entry(std::uint32_t id, std::uint32_t offset = 0) { return DatFileEntry{0, id, offset, 0, 0, 0}; }

TEST_F(DatDatabaseTest, LeafEntriesAndDuplicatesLaterSlotWins) {
  ArchiveImage image(256);
  // Slots are inserted in order with insert_or_assign, so the third slot's offset 200 replaces the
  // first slot's 100.
  auto db = open_with_files(image, {entry(1, 100), entry(2), entry(1, 200)});
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->files().size(), 2u);
  EXPECT_EQ(db->files().at(1).offset, 200u);
}

// A node has children only when pointer 0 is set, and then entry count + 1 of them. Two entries
// mean pointers 0 to 2 are followed and 3 to 5 are ignored; zero entries mean only pointer 0; a
// zero pointer among them is skipped.
TEST_F(DatDatabaseTest, BranchRulesDecideWhichChildrenAreRead) {
  ArchiveImage image(1024);
  std::vector<std::uint32_t> child(6);
  for (std::uint32_t i = 0; i < 6; ++i) {
    child[i] = image.append_node(NodeContent{.entries = {entry(100 + i), entry(7, 1000 + i)}}).offset;
  }
  struct Case {
    std::string name;
    NodeContent root;
    std::vector<std::uint32_t> children_read;  // indexes into `child`
  };
  NodeContent pointer1_only{.entries = {entry(1)}};
  pointer1_only.branches[1] = child[1];
  NodeContent count2{.entries = {entry(1), entry(2)}};
  for (std::size_t i = 0; i < 6; ++i) count2.branches[i] = child[i];
  NodeContent count0;
  count0.branches[0] = child[0];
  count0.branches[1] = child[1];
  NodeContent skipped_zero{.entries = {entry(1), entry(2)}};
  skipped_zero.branches[0] = child[0];
  skipped_zero.branches[2] = child[2];
  const Case cases[] = {
      {"LeafIgnoresPointer1", pointer1_only, {}},
      {"CountPlusOnePointers", count2, {0, 1, 2}},
      {"CountZeroFollowsPointer0", count0, {0}},
      {"ZeroPointersSkipped", skipped_zero, {0, 2}},
  };
  for (const Case& c : cases) {
    // Each case works on a copy, so its root is appended after the six shared children without
    // leaving earlier roots behind.
    ArchiveImage copy = image;
    copy.header().root_offset = copy.append_node(c.root).offset;
    auto db = open(copy);
    ASSERT_TRUE(db.has_value()) << c.name;
    for (std::uint32_t i = 0; i < 6; ++i) {
      const bool read = std::find(c.children_read.begin(), c.children_read.end(), i) != c.children_read.end();
      EXPECT_EQ(db->files().contains(100 + i), read) << c.name << " child " << i;
    }
    // Id 7 is in every child: the last child read, in pointer order, wins.
    if (!c.children_read.empty()) {
      // The walk is depth-first in pointer order, so the child with the highest index read inserts
      // id 7 last.
      EXPECT_EQ(db->files().at(7).offset, 1000 + c.children_read.back()) << c.name;
    }
  }
}

// The walk is pre-order: the root's entry for id 5 goes in first, and its child's entry then
// overwrites it.
TEST_F(DatDatabaseTest, ChildEntryReplacesItsParents) {
  ArchiveImage image(1024);
  const std::uint32_t leaf = image.append_node(NodeContent{.entries = {entry(5, 2)}}).offset;
  NodeContent root{.entries = {entry(5, 1)}};
  root.branches[0] = leaf;
  image.header().root_offset = image.append_node(root).offset;
  auto db = open(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->files().at(5).offset, 2u);
}

// Entries start at byte 252 of a 1716-byte node, which leaves 1464 bytes, or 24 per slot for 61
// slots. A 62nd entry runs off the end of the node on its first field.
TEST_F(DatDatabaseTest, EntryCountLimits) {
  std::vector<DatFileEntry> full;
  for (std::uint32_t i = 0; i < 61; ++i) full.push_back(entry(i + 1));
  {
    ArchiveImage image(1024);
    auto db = open_with_files(image, full);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(db->files().size(), 61u);
  }
  // 0xFFFFFFFF fails just like 62 does: the loop stops at the first entry it cannot read, so a
  // huge count costs no more work.
  for (const std::uint32_t count : {62u, 0xFFFFFFFFu}) {
    ArchiveImage image(1024);
    image.header().root_offset = image.append_node(NodeContent{.entries = full, .entry_count = count}).offset;
    const auto db = open(image);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(bin_read_summary(db.error()),
              "failed to fill whole buffer / While parsing field 'bit_flags' in DatFileEntry");
  }
}

TEST_F(DatDatabaseTest, UnusedSlotsAreIgnored) {
  ArchiveImage image(1024);
  // With entry count 1, only the first slot is read; the other two entries and the 0x5A fill stay
  // unread.
  image.header().root_offset =
      image.append_node(NodeContent{.entries = {entry(1), entry(2), entry(3)}, .entry_count = 1, .unused_fill = 0x5A})
          .offset;
  auto db = open(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->files().size(), 1u);
  EXPECT_TRUE(db->files().contains(1));
}

// Only the current path is checked for repeats, so a node named by two pointers of one parent is
// read and inserted twice.
TEST_F(DatDatabaseTest, NodeReachedAgainIsLoadedAgain) {
  {
    // The root's pointers name S, then T, then S again: S's entry for id 7 is inserted
    // again after T's, so it is the one kept.
    ArchiveImage image(1024);
    const std::uint32_t s = image.append_node(NodeContent{.entries = {entry(7, 0x5000)}}).offset;
    const std::uint32_t t = image.append_node(NodeContent{.entries = {entry(7, 0x7000)}}).offset;
    NodeContent root{.entries = {entry(1), entry(2)}};
    root.branches[0] = s;
    root.branches[1] = t;
    root.branches[2] = s;
    image.header().root_offset = image.append_node(root).offset;
    auto db = open(image);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_EQ(db->files().size(), 3u);
    EXPECT_EQ(db->files().at(7).offset, 0x5000u);
  }
  {
    // Every pointer of a full root names node A, and every pointer of A names leaf B:
    // 1 + 62 + 62 * 62 nodes are loaded, from an archive of three.
    ArchiveImage image(1720);
    const std::uint32_t leaf = image.append_node(NodeContent{.entries = {entry(1000)}}).offset;
    std::vector<DatFileEntry> entries_a;
    std::vector<DatFileEntry> entries_root;
    for (std::uint32_t k = 0; k < 61; ++k) {
      entries_a.push_back(entry(100 + k));
      entries_root.push_back(entry(200 + k));
    }
    NodeContent a{.entries = entries_a};
    a.branches.fill(leaf);
    NodeContent root{.entries = entries_root};
    root.branches.fill(image.append_node(a).offset);
    image.header().root_offset = image.append_node(root).offset;
    auto db = open(image);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_EQ(db->files().size(), 123u);
  }
}

TEST_F(DatDatabaseTest, PointerBackToItselfOrAnAncestorIsCorruption) {
  for (const bool to_self : {true, false}) {
    ArchiveImage image(1024);
    // Reserving both chains first fixes their offsets, so each node can point at the other before
    // either is written.
    const auto chains = image.reserve_chains(std::vector<dat::testing::ChainRequest>(2, {.size = 1716}));
    NodeContent root{.entries = {entry(1)}};
    root.branches[0] = chains[1].offset;
    NodeContent child{.entries = {entry(2)}};
    child.branches[0] = to_self ? chains[1].offset : chains[0].offset;
    image.write_node(chains[0], root);
    image.write_node(chains[1], child);
    image.header().root_offset = chains[0].offset;
    const auto db = open(image);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind(), DatError::Kind::Corruption);
    // The message names the node that was entered again: the child itself, or the root.
    EXPECT_NE(db.error().text().find(fmt::format("0x{:08X}", to_self ? chains[1].offset : chains[0].offset)),
              std::string::npos)
        << db.error().text();
  }
}

// With about 31 nodes of one block each, 2 * (length / 1716) is about 62, so the cap is the floor
// of 16384. The walk fails on visit 16385.
TEST_F(DatDatabaseTest, NodesSharedByEveryBranchAreRefusedQuickly) {
  // Thirty levels, each node's 62 pointers all naming the node below: 62^30 visits if each
  // were loaded again. A sound directory has at most one node per 1716 archive bytes, so the
  // walk gives up long before that.
  ArchiveImage image(1720);
  std::uint32_t below = image.append_node(NodeContent{.entries = {entry(1)}}).offset;
  for (int level = 0; level < 30; ++level) {
    NodeContent node{.entries = std::vector<DatFileEntry>(61, entry(2))};
    node.branches.fill(below);
    below = image.append_node(node).offset;
  }
  image.header().root_offset = below;
  const auto db = open(image);
  ASSERT_FALSE(db.has_value());
  // Refused once the walk has made as many visits as a small archive may: the floor.
  EXPECT_EQ(db.error().text(), fmt::format("Corruption detected: directory walk reaches more than {} nodes in an "
                                           "archive of {} bytes; its branch pointers are damaged",
                                           DatDatabase::kMinNodeVisits, image.bytes().size()));
}

// 20000 visits exceed the floor, but the archive is about 20000 * 1720 bytes, so 2 * (length /
// 1716) is about 40000 and the cap allows the walk.
TEST_F(DatDatabaseTest, VeryDeepTreeLoadsWithoutExhaustingTheStack) {
  constexpr std::uint32_t kDepth = 20000;
  ArchiveImage image(1720);  // one block per node keeps the image small
  std::uint32_t below = 0;
  for (std::uint32_t level = 0; level < kDepth; ++level) {
    NodeContent node{.entries = {entry(level + 1)}};
    // The lowest node gets pointer 0 equal to zero, so it is a leaf and ends the descent.
    node.branches[0] = below;
    below = image.append_node(node).offset;
  }
  image.header().root_offset = below;
  auto db = open(image);
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(db->files().size(), kDepth);
}

// What cannot be mapped is read with positioned reads or refused cleanly, and never waited
// for: a FIFO without a writer, an empty file, a device.
TEST_F(DatDatabaseTest, FilesThatCannotBeMappedOpenOrFailCleanly) {
  const fs::path fifo = path_.string() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path empty = path_.string() + ".empty";
  ASSERT_TRUE(dat::testing::write_bytes(empty, Bytes{}).has_value());
  struct Case {
    fs::path path;
    std::string error;  // empty when it opens
  };
  const Case cases[] = {
      {fifo, "IO error: Illegal seek (os error 29)"},
      {empty, "Binary read error: "},
      {"/dev/zero", ""},  // a header of zeros: an empty directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto db = DatDatabase::open(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(db.has_value()) << db.error().text();
      EXPECT_FALSE(db->mapped());
      EXPECT_TRUE(db->files().empty());
    } else {
      ASSERT_FALSE(db.has_value());
      // `rfind` from position 0 only matches a prefix, so only the start of the message is
      // checked.
      EXPECT_EQ(db.error().text().rfind(c.error, 0), 0u) << db.error().text();
    }
  }
  // The fixture's own path is not these two, so they are removed here.
  fs::remove(fifo);
  fs::remove(empty);
}

}  // namespace
}  // namespace dat
