#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "error/dat_error.h"
#include "lib/archive_file.h"
#include "lib/file_mapping.h"
#include "lib/work_budget.h"
#include "utils/bytes.h"

namespace dat {

// Where a chain's blocks are read from: the archive's mapping, or positioned reads of its file
// (for what cannot be mapped, and after a mapped page was lost), one system call per block.
// Either way no byte at or past the archive's length at opening is read: a block that reaches
// past it ends the chain as the end of the file would ("failed to fill whole buffer").
class BlockSource {
 public:
  explicit BlockSource(const FileMapping& mapping) noexcept : mapping_(&mapping), length_(mapping.size()) {}
  BlockSource(const ArchiveFile& file, std::uint64_t length) noexcept : file_(&file), length_(length) {}

  // Reads the 4-byte link of the block at `at` and the `count` payload bytes that follow it
  // into `payload`; returns the link.
  [[nodiscard]] std::expected<std::uint32_t, DatError> block(std::uint64_t at, std::uint8_t* payload,
                                                             std::size_t count) const;
  // Reads the `count` bytes at `at` into `out`.
  [[nodiscard]] std::expected<void, DatError> run(std::uint64_t at, std::uint8_t* out, std::size_t count) const;

  [[nodiscard]] std::uint64_t length() const noexcept { return length_; }

 private:
  const FileMapping* mapping_ = nullptr;
  const ArchiveFile* file_ = nullptr;
  std::uint64_t length_;
};

// What chain reads have done, for whoever wants to see the cost: blocks stepped on, and bytes
// gathered (loops and the rest after a zero link included).
struct ChainWork {
  std::uint64_t steps = 0;
  std::uint64_t bytes = 0;
};

// What one file may gather at most in an archive shorter than this; in a longer one, the
// archive's length. Only a chain that loops or whose blocks overlap gathers more than the
// archive holds, and the bound keeps a damaged entry's claimed size from sizing a buffer.
inline constexpr std::uint64_t kMinFileBound = std::uint64_t{64} << 20;

// Gathers the `size` bytes of the chain whose first block is at `offset` into the first `size`
// bytes of `out` (grown as the bytes come, never shrunk). A chain is a list of `block_size`
// blocks, each a 4-byte link to the next and a payload; a zero link means the rest of the file
// follows contiguously. A chain that comes back to a block it has read repeats from there, as
// it would if followed for ever. Each step and each byte gathered without a step is charged to
// `budget` when one is given; a charge it refuses fails the read as Corruption.
[[nodiscard]] std::expected<void, DatError> read_chain(const BlockSource& source, std::uint32_t block_size,
                                                       std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                       WorkBudget* budget, ChainWork& work);

}  // namespace dat
