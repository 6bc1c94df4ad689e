#pragma once

#include <cstdint>

namespace dat {

// What reading an archive's files may cost in all, counted in bytes of block chains walked.
//
// In a sound archive every file's chain has blocks of its own, so reading each file once walks
// at most the archive's length. A damaged archive can point thousands of directory entries into
// one long chain of tiny blocks, or make chains that loop: each of those files would walk the
// same blocks again (3,843 entries on one 16 MB chain of 8-byte blocks make 62 GB and hours of
// work). So every first read of a file is charged, and a charge that would take the total past
// the archive's length plus kSlack is refused: the reads stay linear in the archive's size,
// and a sound archive never meets the limit however its files are read.
//
// A step onto a block costs the block's size; bytes gathered without a step of their own (the
// rest of a file after a zero link, what a loop repeats) cost their count.
class WorkBudget {
 public:
  // Room beyond the archive's length: entries that share a chain a little (two ids naming one
  // file) and the loops a small archive may repeat still read.
  static constexpr std::uint64_t kSlack = std::uint64_t{64} << 20;

  explicit WorkBudget(std::uint64_t archive_length) noexcept : limit_(archive_length + kSlack) {}

  // Charges `bytes`, or charges nothing and returns false when they would go past the limit.
  [[nodiscard]] bool charge(std::uint64_t bytes) noexcept {
    if (bytes > limit_ - spent_) return false;
    spent_ += bytes;
    return true;
  }

  [[nodiscard]] std::uint64_t spent() const noexcept { return spent_; }
  [[nodiscard]] std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
};

}  // namespace dat
