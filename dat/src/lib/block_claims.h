#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dat {

// Which file's chain each block of the archive belongs to, so that reading stays linear in
// the archive's size on any archive.
//
// In a sound archive no two files share a block and no two blocks overlap, so every block is
// walked by one file only. A damaged archive can point thousands of directory entries into
// one long chain of tiny blocks, or make chains whose blocks overlap, and every read would
// then walk the whole chain again: a 16 MB file could keep a run busy for days. So every
// step of a walk claims its block. A step onto a block nobody has claimed, or onto one that
// the same file claimed before at the same offset (reading the file again, or going round a
// loop), is free. Any other step is shared: onto another file's block, or onto a block that
// overlaps one claimed at another offset. Shared steps are allowed, and read like any other,
// up to an allowance of about one more walk over every block of the archive; once that is
// spent, a shared step is refused. The same holds for the bytes that looping chains repeat.
//
// Blocks are told apart by offset / block_size: two blocks that fall into one such slot
// overlap. The table takes 8 bytes per slot, in an anonymous mapping that costs memory only
// where slots are claimed.
class BlockClaims {
 public:
  // Shared steps allowed beyond one per slot, so that a small archive may share a little.
  static constexpr std::uint64_t kMinSharedSteps = std::uint64_t{1} << 16;

  BlockClaims(std::uint64_t archive_length, std::uint32_t block_size) noexcept;
  BlockClaims(BlockClaims&& other) noexcept;
  BlockClaims& operator=(BlockClaims&& other) noexcept;
  BlockClaims(const BlockClaims&) = delete;
  BlockClaims& operator=(const BlockClaims&) = delete;
  ~BlockClaims();

  // The claim that a refused step ran into.
  struct Holder {
    std::uint32_t owner;
    std::uint64_t block;
  };
  // Claims the block at `offset`, which lies inside the archive, for file `owner` (from 1).
  // Returns the block's holder when the step is refused.
  [[nodiscard]] std::optional<Holder> claim(std::uint64_t offset, std::uint32_t owner) noexcept;

  // Charges `bytes` that a looping chain repeats; false when the allowance for them is spent.
  [[nodiscard]] bool repeat(std::uint64_t bytes) noexcept;

  [[nodiscard]] std::uint64_t shared_steps() const noexcept { return shared_steps_; }
  [[nodiscard]] std::uint64_t shared_step_allowance() const noexcept { return step_allowance_; }

 private:
  std::uint64_t* slots_ = nullptr;  // owner << 32 | low 32 bits of the block's offset; 0 when free
  std::uint64_t slot_count_ = 0;
  std::uint32_t block_size_ = 1;
  std::uint64_t shared_steps_ = 0;
  std::uint64_t step_allowance_ = 0;
  std::uint64_t repeated_bytes_ = 0;
  std::uint64_t repeat_allowance_ = 0;
};

}  // namespace dat
