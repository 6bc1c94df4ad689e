#include "lib/block_claims.h"

#include <gtest/gtest.h>

#include <optional>

namespace dat {
namespace {

constexpr std::uint64_t kLength = 10'000;
constexpr std::uint32_t kBlockSize = 100;

// Steps that cost nothing: a free block, the same file at the same block again (a file read
// twice, or a loop), and blocks of the same file elsewhere.
TEST(BlockClaims, OwnBlocksAreFree) {
  BlockClaims claims(kLength, kBlockSize);
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint64_t block = 400; block < 2'000; block += kBlockSize) {
      EXPECT_FALSE(claims.claim(block, 1).has_value());
    }
  }
  EXPECT_FALSE(claims.claim(5'000, 2).has_value());
  EXPECT_EQ(claims.shared_steps(), 0u);
}

// Another file's block, or one that overlaps a block claimed at another offset (even by the
// same file), is shared: allowed until the allowance is spent, then refused, naming the
// block's holder.
TEST(BlockClaims, SharedStepsAreAllowedUntilTheAllowanceIsSpent) {
  struct Case {
    const char* name;
    std::uint32_t owner;
    std::uint64_t offset;  // the step that shares block 400 of file 1
  };
  for (const Case c : {Case{"another file", 2, 400}, Case{"overlapping, same file", 1, 450},
                       Case{"overlapping, another file", 3, 499}}) {
    SCOPED_TRACE(c.name);
    BlockClaims claims(kLength, kBlockSize);
    ASSERT_FALSE(claims.claim(400, 1).has_value());
    const std::uint64_t allowance = claims.shared_step_allowance();
    EXPECT_EQ(allowance, kLength / kBlockSize + BlockClaims::kMinSharedSteps);
    for (std::uint64_t step = 0; step < allowance; ++step) ASSERT_FALSE(claims.claim(c.offset, c.owner).has_value());
    const auto refused = claims.claim(c.offset, c.owner);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->owner, 1u);
    EXPECT_EQ(refused->block, 400u);
    // What is its own stays free.
    EXPECT_FALSE(claims.claim(400, 1).has_value());
  }
}

// Blocks far beyond 4 GiB keep their offset in the holder's name.
TEST(BlockClaims, HolderOffsetsPastFourGiB) {
  const std::uint64_t length = std::uint64_t{6} << 30;
  BlockClaims claims(length, 1024);
  const std::uint64_t block = (std::uint64_t{5} << 30) + 4096;
  ASSERT_FALSE(claims.claim(block, 7).has_value());
  for (std::uint64_t step = 0; step < claims.shared_step_allowance(); ++step) {
    ASSERT_FALSE(claims.claim(block + 1, 8).has_value());
  }
  const auto refused = claims.claim(block + 1, 8);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->block, block);
}

// Looping chains repeat at most the archive's length, or 64 MiB in a smaller archive.
TEST(BlockClaims, RepeatedBytesHaveTheirOwnAllowance) {
  BlockClaims small(kLength, kBlockSize);
  EXPECT_TRUE(small.repeat(40u << 20));
  EXPECT_TRUE(small.repeat(24u << 20));
  EXPECT_FALSE(small.repeat(1));
  BlockClaims large(std::uint64_t{1} << 30, 1024);
  EXPECT_TRUE(large.repeat(std::uint64_t{1} << 30));
  EXPECT_FALSE(large.repeat(1));
}

}  // namespace
}  // namespace dat
