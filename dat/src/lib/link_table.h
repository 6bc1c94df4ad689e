#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/file_mapping.h"

namespace dat {

// The link of every block on one grid of the archive (offsets origin, origin + block_size,
// ...), read in one sequential sweep. With it, working out where a chain's bytes lie costs no
// load from the archive: on an archive whose blocks lie in any order, following the links one
// by one jumps all over the file, and every jump can make another 2 MiB resident.
//
// A sound archive has all its blocks on one grid; a link off the grid is simply not in the
// table, and the caller loads it from the archive as usual.
class LinkTable {
 public:
  // Largest table swept: 4 bytes per block, so 8 MiB covers a 2 GiB archive of 1 KiB blocks.
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{8} << 20;
  // Smallest block size swept: a table for tinier blocks would take more memory than the
  // archive's own pages that it saves touching.
  static constexpr std::uint32_t kMinBlockSize = 64;

  // Sweeps the links of the grid through `map`, or nothing when the table would be larger
  // than kMaxBytes, the blocks are smaller than kMinBlockSize or the grid holds no block.
  [[nodiscard]] static std::optional<LinkTable> sweep(FileMapping& map, std::uint64_t origin,
                                                      std::uint32_t block_size);

  // The link stored at `offset`, when a block of the grid starts there.
  [[nodiscard]] std::optional<std::uint32_t> link_at(std::uint64_t offset) const noexcept {
    if (offset < origin_) return std::nullopt;
    const std::uint64_t from_origin = offset - origin_;
    const std::uint64_t index = from_origin / block_size_;
    if (index * block_size_ != from_origin || index >= links_.size()) return std::nullopt;
    return links_[index];
  }

 private:
  LinkTable(std::uint64_t origin, std::uint32_t block_size, std::vector<std::uint32_t> links)
      : origin_(origin), block_size_(block_size), links_(std::move(links)) {}

  std::uint64_t origin_;
  std::uint32_t block_size_;
  std::vector<std::uint32_t> links_;
};

}  // namespace dat
