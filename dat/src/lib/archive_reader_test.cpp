#include "lib/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_file_test.h"
#include "archive_writer.h"
#include "file_bytes.h"
#include "lrs_compressor.h"

namespace dat {
namespace {

namespace fs = std::filesystem;
using dat::testing::ArchiveImage;
using dat::testing::Chain;
using dat::testing::ChainLayout;
using dat::testing::file_bytes;
using dat::testing::make_entry;
using dat::testing::NodeContent;

Bytes sequence(std::size_t size, std::uint8_t seed = 1) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return data;
}

class ArchiveReaderTest : public dat::testing::ArchiveFileTest {
 protected:
  // Reading file `id` fails as Corruption, and a damaged chain does not keep the reader busy:
  // it stops within a few steps around the chain.
  static void expect_corruption_in_few_steps(const DatDatabase& db, std::uint32_t id) {
    ArchiveReader reader(db);
    const auto got = reader.get_file(id);
    EXPECT_LT(reader.work().steps, 100u);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), DatError::Kind::Corruption);
  }
};

TEST_F(ArchiveReaderTest, ChainShapesReadBack) {
  struct Case {
    std::string name;
    std::uint32_t block_size;
    std::size_t size;
    ChainLayout layout;
  };
  const Case cases[] = {
      {"OnePayloadLinkNotFollowed", 64, 60, {.last_link = 0xFFFFFFF0}},
      {"ExactlyTwoPayloads", 64, 120, {.last_link = 0xFFFFFFF0}},
      {"ManyBlocks", 64, 10000, {}},
      {"ZeroLinkWithMoreToCome", 64, 1000, {.zero_link_block = 2}},
      {"ZeroLinkAtTheFirstBlock", 16, 500, {.zero_link_block = 0}},
      {"NoPayloadBlockSize4", 4, 300, {.zero_link_block = 3}},
      {"BlockSize5", 5, 77, {}},
  };
  for (const Case& c : cases) {
    ArchiveImage image(c.block_size);
    const Bytes data = sequence(c.size, static_cast<std::uint8_t>(c.size));
    const Chain chain = image.append_chain(data, c.layout, dat::testing::Placement::scatter(c.size));
    auto db = open_with_files(image, {make_entry(0x06000001, chain)});
    ASSERT_TRUE(db.has_value()) << c.name;
    auto got = file_bytes(*db, 0x06000001);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, data) << c.name;
  }
}

TEST_F(ArchiveReaderTest, ZeroSizeReadsNothing) {
  ArchiveImage image(64);
  auto db = open_with_files(image, {DatFileEntry{0, 1, 0xFFFFFF00, 0, 0, 0}});
  ASSERT_TRUE(db.has_value());
  auto got = file_bytes(*db, 1);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST_F(ArchiveReaderTest, CompressedEntriesAreExpandedAndOtherFlagsIgnored) {
  ArchiveImage image(64);
  const Bytes data = sequence(3000);
  const Bytes packed = dat::testing::compress_lrs(data);
  const Chain raw = image.append_chain(data);
  const Chain compressed = image.append_chain(packed);
  auto db = open_with_files(image, {make_entry(1, raw, 0xFFFFFFFE), make_entry(2, compressed, 0x3),
                                    make_entry(3, compressed, 0x0)});
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(file_bytes(*db, 1).value(), data);
  EXPECT_EQ(file_bytes(*db, 2).value(), data);
  EXPECT_EQ(file_bytes(*db, 3).value(), packed);
}

TEST_F(ArchiveReaderTest, DamagedChainsFailOnlyTheirOwnFile) {
  ArchiveImage image(64);
  const Chain root = image.reserve_chains(std::vector<dat::testing::ChainRequest>{{.size = 1716}}).front();
  const Bytes data = sequence(200);
  const Chain good = image.append_chain(data);
  const Chain looping = image.append_chain(sequence(200));
  image.patch_u32(looping.blocks[1], looping.offset);  // block 1 links back to block 0
  const Chain past_end = image.append_chain(sequence(200));
  image.patch_u32(past_end.blocks[0], 0x7FFFFF00);
  // The file's last bytes: a last block whose payload stops short of the entry's size.
  const std::uint32_t tail = image.append_raw(Bytes{0, 0, 0, 0, 1, 2, 3});
  image.write_node(root, NodeContent{.entries = {make_entry(1, good), make_entry(2, looping), make_entry(3, past_end),
                                              DatFileEntry{0, 4, 0, 0xFFFFFFFF, 0, 0},
                                              DatFileEntry{0, 5, tail, 100, 0, 0},
                                              DatFileEntry{0, 6, looping.offset, 0xFFFFFF00, 0, 0}}});
  image.header().root_offset = root.offset;
  auto db = open(image);
  ASSERT_TRUE(db.has_value());

  // A loop whose blocks carry payload just gathers its bytes around the loop.
  auto looped = file_bytes(*db, 2);
  ASSERT_TRUE(looped.has_value());
  EXPECT_EQ(looped->size(), 200u);
  EXPECT_EQ(Bytes(looped->begin() + 120, looped->begin() + 180), Bytes(looped->begin(), looped->begin() + 60));

  // An absurd size that runs off the end fails like any short read (4); one that only a
  // loop could satisfy is refused, as more than one file may have (6).
  const std::pair<std::uint32_t, DatError::Kind> failures[] = {{3, DatError::Kind::Io},
                                                                {4, DatError::Kind::Io},
                                                                {5, DatError::Kind::Io},
                                                                {6, DatError::Kind::Corruption}};
  for (const auto& [id, kind] : failures) {
    const auto got = file_bytes(*db, id);
    ASSERT_FALSE(got.has_value()) << id;
    EXPECT_EQ(got.error().kind(), kind) << id;
    if (kind == DatError::Kind::Io) {
      EXPECT_EQ(got.error().text(), "IO error: failed to fill whole buffer") << id;
    }
  }
  EXPECT_EQ(file_bytes(*db, 1).value(), data);
}

TEST_F(ArchiveReaderTest, PayloadFreeLoopIsCorruption) {
  ArchiveImage image(4);
  // Three bare links in a ring, entered from a fourth: the walk would never end.
  const std::uint32_t a = image.append_raw(Bytes(4));
  const std::uint32_t b = image.append_raw(Bytes(4));
  const std::uint32_t c = image.append_raw(Bytes(4));
  const std::uint32_t entry_block = image.append_raw(Bytes(4));
  image.patch_u32(entry_block, a);
  image.patch_u32(a, b);
  image.patch_u32(b, c);
  image.patch_u32(c, a);
  auto db = open_with_files(image, {DatFileEntry{0, 1, entry_block, 8, 0, 0}});
  ASSERT_TRUE(db.has_value());
  expect_corruption_in_few_steps(*db, 1);
}

TEST_F(ArchiveReaderTest, BlockSizeBelowFourIsCorruptionOnlyWhenAChainIsRead) {
  ArchiveImage image(64);
  const Chain chain = image.append_chain(sequence(10));
  image.header().block_size = 3;
  auto db = open_with_files(image, {make_entry(1, chain), DatFileEntry{0, 2, 0, 0, 0, 0}});
  // The root node itself is a chain, so opening already fails.
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), DatError::Kind::Corruption);
}

// The chain walk in its plainest form, over the archive's bytes: a link, then the payload
// piece; a zero link means that all that is left follows it contiguously. Any byte beyond
// the end of the file is an error. Every read of the reader must come to what it gives.
std::expected<Bytes, std::string> plain_walk(const Bytes& file, std::uint32_t offset, std::uint32_t size,
                                             std::uint32_t block_size) {
  Bytes out;
  const std::uint32_t payload = block_size - 4;
  const auto take = [&](std::uint64_t at, std::size_t count) {
    if (at > file.size() || count > file.size() - at) return false;
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + count));
    return true;
  };
  std::uint64_t block = offset;
  while (out.size() < size) {
    if (block > file.size() || file.size() - block < 4) return std::unexpected("end of file");
    const std::uint32_t link = load_u32le(file.data() + block);
    const std::size_t rest = size - out.size();
    if (!take(block + 4, link == 0 ? rest : std::min<std::size_t>(rest, payload))) {
      return std::unexpected("end of file");
    }
    if (link == 0) break;
    block = link;
  }
  return out;
}

// An archive of random chains for the tests that compare readers: chains cut into runs of
// consecutive blocks, the runs of all chains shuffled together, some chains ending early at a
// zero link, some looping back, a few lying off the grid the others share, and (every third
// seed) the archive cut short. File 0x06000000 + c is chains[c].
struct RandomArchive {
  Bytes file;
  std::vector<Chain> chains;
  std::uint32_t block_size;
};

RandomArchive random_archive(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  constexpr std::uint32_t kBlockSizes[] = {5, 8, 64, 100};
  const std::uint32_t block_size = kBlockSizes[seed % 4];
  const std::uint32_t payload = block_size - 4;
  const bool cut_short = seed % 3 == 0;

  ArchiveImage image(block_size);
  const Chain root = image.reserve_chains(std::vector<dat::testing::ChainRequest>{{.size = 1716}}).front();
  // Chain c's blocks are numbered from first[c] on, in chain order, as reserve_chains counts them.
  std::vector<dat::testing::ChainRequest> requests;
  std::vector<std::vector<std::size_t>> runs;
  std::size_t next = 0;
  for (int c = 0; c < 30; ++c) {
    // Up to 600 blocks: several reads ahead for the long ones.
    const std::size_t size = below(4) == 0 ? below(payload * 600) : below(payload * 20 + 1);
    const std::size_t natural = std::max<std::size_t>(1, (size + payload - 1) / payload);
    ChainLayout layout{.last_link = below(2) == 0 ? 0u : static_cast<std::uint32_t>(random())};
    if (natural > 1 && below(4) == 0) layout.zero_link_block = below(natural);
    const std::size_t blocks = layout.zero_link_block ? *layout.zero_link_block + 1 : natural;
    requests.push_back({.size = size, .layout = layout});
    for (std::size_t from = 0; from < blocks;) {
      const std::size_t length = std::min(blocks - from, 1 + below(below(2) == 0 ? 4 : 300));
      std::vector<std::size_t> run(length);
      for (std::size_t i = 0; i < length; ++i) run[i] = next + from + i;
      runs.push_back(std::move(run));
      from += length;
    }
    next += blocks;
  }
  std::shuffle(runs.begin(), runs.end(), random);
  dat::testing::Placement placement;
  for (const auto& run : runs) placement.order.insert(placement.order.end(), run.begin(), run.end());
  std::vector<Chain> chains = image.reserve_chains(requests, placement);
  // Off the grid: a few bytes moved from the blocks before them.
  for (int c = 0; c < 2; ++c) {
    image.append_raw(Bytes(1 + below(block_size - 1), 0xEE));
    chains.push_back(image.append_chain(Bytes(below(payload * 30 + 1)), {}, dat::testing::Placement::scatter(seed)));
  }

  NodeContent directory;
  for (std::uint32_t c = 0; c < chains.size(); ++c) {
    image.write_chain(chains[c], sequence(chains[c].size, static_cast<std::uint8_t>(c)));
    // A link back to an earlier block: with a payload the walk still ends, `size` bytes later.
    if (!cut_short && chains[c].blocks.size() > 2 && below(5) == 0) {
      const std::size_t from = 1 + below(chains[c].blocks.size() - 1);
      image.patch_u32(chains[c].blocks[from], chains[c].blocks[below(from)]);
    }
    directory.entries.push_back(make_entry(0x06000000 + c, chains[c]));
  }
  image.write_node(root, directory);
  image.header().root_offset = root.offset;

  Bytes file = image.bytes();
  if (cut_short) file.resize(root.blocks.back() + block_size + below(file.size() - root.blocks.back() - block_size));
  return {std::move(file), std::move(chains), block_size};
}

// Random chains, the archive cut short in some: every file reads back as the plain walk reads
// it, error for error.
TEST_F(ArchiveReaderTest, EveryChainReadsAsThePlainWalkReadsIt) {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    const RandomArchive archive = random_archive(seed);
    auto db = open(archive.file);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    for (std::uint32_t c = 0; c < archive.chains.size(); ++c) {
      SCOPED_TRACE(c);
      const auto want = plain_walk(archive.file, archive.chains[c].offset, archive.chains[c].size, archive.block_size);
      const auto got = file_bytes(*db, 0x06000000 + c);
      if (want) {
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, *want);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), "IO error: failed to fill whole buffer");
      }
    }
  }
}

// A chain that comes back to a block it has read goes round the same blocks for as long as
// bytes are wanted, also past the archive's own length: the file reads as the plain walk
// reads it, however the loop is entered and wherever the size ends.
TEST_F(ArchiveReaderTest, LoopingChainGathersItsSizeAroundTheLoop) {
  struct Case {
    std::uint32_t block_size;
    std::size_t blocks;     // of the chain as written, consecutive in the file
    std::size_t loop_from;  // the last block links back to this one
    std::uint32_t size;     // asked for; beyond the archive's length in most cases
  };
  const Case cases[] = {
      {64, 1, 0, 5000},  {64, 5, 0, 5000},      {64, 5, 3, 4999},   {64, 300, 0, 100000},
      {64, 300, 299, 70000}, {5, 7, 2, 3001}, {8, 3, 1, 10},      {1024, 4, 1, 1u << 20},
      {1024, 2, 0, 2041}, {100, 40, 17, 123457},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("block size {}, {} blocks, loop to {}, size {}", c.block_size, c.blocks, c.loop_from,
                             c.size));
    ArchiveImage image(c.block_size);
    const Chain chain = image.append_chain(sequence((c.block_size - 4) * c.blocks, 3));
    image.patch_u32(chain.blocks.back(), chain.blocks[c.loop_from]);
    auto db = open_with_files(image, {DatFileEntry{0, 1, chain.offset, c.size, 0, 0}});
    ASSERT_TRUE(db.has_value()) << db.error().text();
    const auto got = file_bytes(*db, 1);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    const auto want = plain_walk(image.bytes(), chain.offset, c.size, c.block_size);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(*got, *want);
  }

  // A size that only the loop could give, beyond what any one file may have, is refused at
  // once rather than gathered.
  ArchiveImage image(64);
  const Chain chain = image.append_chain(sequence(60 * 3));
  image.patch_u32(chain.blocks.back(), chain.offset);
  auto db = open_with_files(image, {DatFileEntry{0, 1, chain.offset, 0xFFFFFFF0, 0, 0}});
  ASSERT_TRUE(db.has_value());
  expect_corruption_in_few_steps(*db, 1);
}

// Runs `body` in a forked child whose address space may grow by at most `headroom` bytes
// beyond what it had when forked, as under `ulimit -v`; returns the body's result, or -1 when
// the child did not end normally. The body reports by its result: 0 for success.
int in_child_with_address_space_limit(std::uint64_t headroom, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::uint64_t vm_kb = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
    }
    const rlimit limit{vm_kb * 1024 + headroom, vm_kb * 1024 + headroom};
    if (vm_kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Random chains, read through the mapping and, where the mapping is refused (an address-space
// limit smaller than the archive), with positioned reads: the same bytes and errors, file for
// file. The archive is made larger than the limit with a sparse tail no chain reaches.
TEST_F(ArchiveReaderTest, PositionedReadsGiveWhatTheMappingGives) {
  constexpr std::uint64_t kSparseLength = std::uint64_t{256} << 20;
  constexpr std::uint64_t kHeadroom = std::uint64_t{128} << 20;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const RandomArchive archive = random_archive(seed);
    ASSERT_TRUE(dat::testing::write_bytes(path_, archive.file).has_value());
    fs::resize_file(path_, kSparseLength);
    // Each file's bytes or error text, in id order, as one text to compare.
    const auto read_all = [&](bool want_mapped) -> std::expected<std::string, std::string> {
      auto db = DatDatabase::open(path_);
      if (!db) return std::unexpected("open: " + db.error().text());
      if (db->mapped() != want_mapped) return std::unexpected(fmt::format("mapped: {}", db->mapped()));
      ArchiveReader reader(*db);
      std::string all;
      for (std::uint32_t c = 0; c < archive.chains.size(); ++c) {
        const auto got = reader.get_file(0x06000000 + c);
        all += got ? std::string(got->begin(), got->end()) : got.error().text();
        all += '|';
      }
      return all;
    };
    const auto mapped = read_all(true);
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    // The child compares and says how it went by its exit status.
    const int positioned = in_child_with_address_space_limit(kHeadroom, [&] {
      const auto got = read_all(false);
      if (!got) return 2;
      return *got == *mapped ? 0 : 3;
    });
    EXPECT_EQ(positioned, 0);
  }
}

// A sound archive never runs out of its budget, however often its files are read: a file read
// again walks its chain again but is not charged, and the first reads of all files walk no
// more than the archive holds.
TEST_F(ArchiveReaderTest, ReadingAgainIsNeverCharged) {
  dat::testing::ArchiveBuilder builder({.block_size = 64, .placement = dat::testing::Placement::scatter(9)});
  for (std::uint32_t id = 1; id <= 200; ++id) builder.add_file(id, sequence(id * 37, static_cast<std::uint8_t>(id)));
  auto db = open(builder.build());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  ArchiveReader reader(*db);
  for (int round = 0; round < 50; ++round) {
    for (std::uint32_t id = 1; id <= 200; ++id) {
      const auto got = reader.get_file(id);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      ASSERT_EQ(Bytes(got->begin(), got->end()), sequence(id * 37, static_cast<std::uint8_t>(id)));
    }
  }
  EXPECT_LE(reader.budget().spent(), db->length());
  // Every round walked the same steps; only the first was charged.
  EXPECT_EQ(reader.work().steps % 50, 0u);
  EXPECT_EQ(reader.budget().spent(), reader.work().steps / 50 * 64);
}

// The raw chain read has no id to remember, so each call is charged.
TEST_F(ArchiveReaderTest, EveryChainReadIsCharged) {
  ArchiveImage image(64);
  const Chain chain = image.append_chain(sequence(600));
  auto db = open_with_files(image, {make_entry(1, chain)});
  ASSERT_TRUE(db.has_value());
  ArchiveReader reader(*db);
  for (int i = 1; i <= 3; ++i) {
    const auto got = reader.read_file_data(chain.offset, 600);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Bytes(got->begin(), got->end()), sequence(600));
    EXPECT_EQ(reader.budget().spent(), i * chain.blocks.size() * 64u);
  }
}

// The text every read the budget refuses fails with.
std::string refusal(std::uint32_t offset, const DatDatabase& db, const ArchiveReader& reader) {
  return fmt::format(
      "Corruption detected: block chain at offset 0x{:08X} is not read: the files read from this {}-byte archive "
      "have already walked {} bytes of block chains, and no more than its length and {} more is read, so its "
      "chains share blocks or loop",
      offset, db.length(), reader.budget().spent(), WorkBudget::kSlack);
}

// Many directory entries that point into one long chain of tiny blocks, its blocks one after
// another or scattered, entered at its start or anywhere along it: files are read until their
// walks have cost the archive's length and the slack, and every later one is refused at its
// first block. The whole stays linear in the archive's size instead of in the product of
// files and chain length; also where the mapping is refused and every step is a system call.
TEST_F(ArchiveReaderTest, FilesSharingOneLongChainRunOutOfBudget) {
  struct Case {
    const char* name;
    bool scattered;
    bool same_start;  // every entry names the chain's first block, or blocks along it
  };
  for (const Case c : {Case{"consecutive", false, true}, Case{"scattered", true, true},
                       Case{"consecutive, entered anywhere", false, false},
                       Case{"scattered, entered anywhere", true, false}}) {
    SCOPED_TRACE(c.name);
    ArchiveImage image(8);
    // 65,536 blocks of 8 bytes: walked again for each of 3,843 files, a quarter of a billion steps.
    const Bytes data = sequence(4 * (std::size_t{1} << 16));
    const Chain chain =
        image.append_chain(data, {}, c.scattered ? dat::testing::Placement::scatter(5) : dat::testing::Placement{});
    // A root of 61 entries with 62 leaves of 61: 3,843 files.
    std::vector<DatFileEntry> entries;
    for (std::uint32_t i = 0; i < 61 * 63; ++i) {
      const std::size_t block = c.same_start ? 0 : (i * 7919) % chain.blocks.size();
      entries.push_back(DatFileEntry{0, 0x08000000 + i, chain.blocks[block], chain.size, 0, 0});
    }
    NodeContent root{.entries = {entries.begin(), entries.begin() + 61}};
    for (std::size_t leaf = 0; leaf < 62; ++leaf) {
      const auto from = entries.begin() + static_cast<std::ptrdiff_t>(61 + 61 * leaf);
      root.branches[leaf] = image.append_node(NodeContent{.entries = {from, from + 61}}).offset;
    }
    image.header().root_offset = image.append_node(root).offset;
    auto db = open(image);
    ASSERT_TRUE(db.has_value()) << db.error().text();

    ArchiveReader reader(*db);
    std::size_t read = 0;
    std::size_t refused = 0;
    for (const DatFileEntry& entry : entries) {
      const auto got = reader.get_file(entry.id);
      if (got) {
        // Walks that fit in what is left still read: only a shorter one can follow a refusal.
        if (c.same_start) {
          EXPECT_EQ(refused, 0u) << "a file read after one was refused";
          EXPECT_TRUE(std::equal(got->begin(), got->end(), data.begin(), data.end()));
        }
        ++read;
        continue;
      }
      // Entered part-way, a file runs past the chain's end into its last block's contiguous
      // rest, and on past the archive's end: that is a short read, not a refusal.
      if (!c.same_start && got.error().kind() == DatError::Kind::Io) continue;
      // The text tells what the reads had walked when this one was refused.
      EXPECT_EQ(got.error().text(), refusal(entry.offset, *db, reader));
      ++refused;
    }
    const WorkBudget& budget = reader.budget();
    EXPECT_GE(read, 1u);
    EXPECT_GT(refused, entries.size() / 2);
    // Spent as far as the limit allows, to within one block.
    EXPECT_GT(budget.spent() + 8, budget.limit());
    if (c.same_start) {
      // Every step was charged, and the files read are those the limit holds.
      EXPECT_EQ(reader.work().steps * 8, budget.spent());
      EXPECT_EQ(read, budget.limit() / (8 * chain.blocks.size()));
    }
  }
}

// A chain that loops, named by many entries: the loop's bytes are repeated for the first few
// files only, as far as the budget goes, and then refused.
TEST_F(ArchiveReaderTest, ManyFilesOnOneLoopRunOutOfBudget) {
  ArchiveImage image(64);
  const Chain chain = image.append_chain(sequence(60 * 2));
  image.patch_u32(chain.blocks.back(), chain.offset);
  std::vector<DatFileEntry> entries;
  for (std::uint32_t i = 0; i < 61; ++i) entries.push_back(DatFileEntry{0, i + 1, chain.offset, 30u << 20, 0, 0});
  auto db = open_with_files(image, entries);
  ASSERT_TRUE(db.has_value());
  ArchiveReader reader(*db);
  std::size_t read = 0;
  for (std::uint32_t id = 1; id <= 61; ++id) {
    const auto got = reader.get_file(id);
    if (got) {
      ++read;
      EXPECT_EQ(got->size(), 30u << 20);
    } else {
      EXPECT_EQ(got.error().text(), refusal(chain.offset, *db, reader));
    }
  }
  EXPECT_EQ(read, 2u);  // the slack holds two files of 30 MiB, not three
  EXPECT_LE(reader.work().bytes, std::uint64_t{60} << 20);
}

// An archive cut short while it is open: the pages that are gone fault, the fault is recorded
// against the mapping, and the read that met it is made again with positioned reads, which
// report the short file; files before the cut still read, through the same reader.
TEST_F(ArchiveReaderTest, ArchiveThatShrinksUnderTheMappingFailsCleanly) {
  ArchiveImage image(64);
  const Bytes head = sequence(60 * 10, 1);
  const Chain first = image.append_chain(head);
  const Bytes data = sequence(60 * 2000, 2);
  const Chain chain = image.append_chain(data);  // 2,000 consecutive blocks: 128 KiB
  auto db = open_with_files(image, {make_entry(1, first), make_entry(2, chain)});
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->mapped());
  ArchiveReader reader(*db);
  ASSERT_EQ(file_bytes(reader, 1).value(), head);
  ASSERT_EQ(file_bytes(reader, 2).value(), data);

  fs::resize_file(path_, chain.blocks[1000] + 10);
  const auto cut = reader.get_file(2);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "IO error: failed to fill whole buffer");
  EXPECT_TRUE(db->mapping()->faulted());
  EXPECT_FALSE(db->mapped());
  EXPECT_EQ(file_bytes(reader, 1).value(), head);
}

// The archive is what it was when opened: a chain that runs into bytes appended later ends
// there as at the end of the file, through the mapping and with positioned reads alike.
TEST_F(ArchiveReaderTest, BytesAppendedAfterOpeningAreNotRead) {
  ArchiveImage image(64);
  const Chain chain = image.append_chain(sequence(60 * 3));
  image.header().root_offset = image.append_node(NodeContent{.entries = {make_entry(1, chain)}}).offset;
  // The archive is `length` bytes (a sparse tail after the image), and the chain's last block
  // links to where a block will be appended after opening.
  const auto read_after_append = [&](std::uint64_t length, bool want_mapped) -> int {
    Bytes bytes = image.bytes();
    for (int b = 0; b < 4; ++b) bytes[chain.blocks.back() + b] = static_cast<std::uint8_t>(length >> (8 * b));
    if (!dat::testing::write_bytes(path_, bytes)) return 2;
    fs::resize_file(path_, length);
    auto db = DatDatabase::open(path_);
    if (!db || db->mapped() != want_mapped) return 3;
    std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(64, 'x');
    ArchiveReader reader(*db);
    const auto got = reader.read_file_data(chain.offset, 60 * 4);
    return !got && got.error().text() == "IO error: failed to fill whole buffer" ? 0 : 4;
  };
  EXPECT_EQ(read_after_append(image.bytes().size(), true), 0);
  // Positioned reads: the archive is larger than the address-space limit leaves room for.
  EXPECT_EQ(in_child_with_address_space_limit(std::uint64_t{128} << 20,
                                              [&] { return read_after_append(std::uint64_t{256} << 20, false); }),
            0);
}

}  // namespace
}  // namespace dat
