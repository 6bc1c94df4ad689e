#include "lib/block_claims.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

namespace dat {
namespace {

// What looping chains may repeat in all: as much as one file may gather.
constexpr std::uint64_t kMinRepeatBytes = std::uint64_t{64} << 20;

}  // namespace

BlockClaims::BlockClaims(std::uint64_t archive_length, std::uint32_t block_size) noexcept
    : block_size_(std::max<std::uint32_t>(block_size, 1)) {
  // The slot of the last byte a walk may claim: blocks lie inside the archive, and a tail
  // read past a last block's end is claimed block by block up to where it ends, which is at
  // most 2^32 bytes further.
  slot_count_ = (archive_length + (std::uint64_t{1} << 32)) / block_size_ + 1;
  step_allowance_ = archive_length / block_size_ + kMinSharedSteps;
  repeat_allowance_ = std::max(archive_length, kMinRepeatBytes);
  void* table = mmap(nullptr, slot_count_ * sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Without a table every step is free: reads stay correct, only the bound on damaged
  // archives is lost.
  if (table != MAP_FAILED) slots_ = static_cast<std::uint64_t*>(table);
}

BlockClaims::BlockClaims(BlockClaims&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      slot_count_(std::exchange(other.slot_count_, 0)),
      block_size_(other.block_size_),
      shared_steps_(other.shared_steps_),
      step_allowance_(other.step_allowance_),
      repeated_bytes_(other.repeated_bytes_),
      repeat_allowance_(other.repeat_allowance_) {}

BlockClaims& BlockClaims::operator=(BlockClaims&& other) noexcept {
  if (this != &other) {
    if (slots_ != nullptr) munmap(slots_, slot_count_ * sizeof(std::uint64_t));
    slots_ = std::exchange(other.slots_, nullptr);
    slot_count_ = std::exchange(other.slot_count_, 0);
    block_size_ = other.block_size_;
    shared_steps_ = other.shared_steps_;
    step_allowance_ = other.step_allowance_;
    repeated_bytes_ = other.repeated_bytes_;
    repeat_allowance_ = other.repeat_allowance_;
  }
  return *this;
}

BlockClaims::~BlockClaims() {
  if (slots_ != nullptr) munmap(slots_, slot_count_ * sizeof(std::uint64_t));
}

std::optional<BlockClaims::Holder> BlockClaims::claim(std::uint64_t offset, std::uint32_t owner) noexcept {
  const std::uint64_t slot = offset / block_size_;
  if (slots_ == nullptr || slot >= slot_count_) return std::nullopt;
  const std::uint64_t mine = std::uint64_t{owner} << 32 | static_cast<std::uint32_t>(offset);
  std::uint64_t& held = slots_[slot];
  if (held == 0) {
    held = mine;
    return std::nullopt;
  }
  if (held == mine) return std::nullopt;
  if (shared_steps_ < step_allowance_) {
    ++shared_steps_;
    return std::nullopt;
  }
  // The holder's block lies in the same slot, less than a block from its start, so its low
  // 32 bits give it back.
  const std::uint64_t slot_start = slot * block_size_;
  std::uint64_t block = (slot_start & ~std::uint64_t{0xFFFFFFFF}) | static_cast<std::uint32_t>(held);
  if (block < slot_start) block += std::uint64_t{1} << 32;
  return Holder{static_cast<std::uint32_t>(held >> 32), block};
}

bool BlockClaims::repeat(std::uint64_t bytes) noexcept {
  if (bytes > repeat_allowance_ - repeated_bytes_) return false;
  repeated_bytes_ += bytes;
  return true;
}

}  // namespace dat
