/*
 * Reads the little-endian four-byte link at each grid offset in one forward pass and keeps them
 * for LinkTable.
 */
#include "lib/link_table.h"

#include "utils/bytes.h"

namespace dat {

std::optional<LinkTable> LinkTable::sweep(FileMapping& map, std::uint64_t origin, std::uint32_t block_size) {
  if (block_size < kMinBlockSize || origin > map.size() || map.size() - origin < 4) return std::nullopt;
  // Blocks whose four link bytes fit: size 1000, origin 0, block 64 gives 996 / 64 + 1 = 16.
  const std::uint64_t count = (map.size() - origin - 4) / block_size + 1;
  if (count > kMaxBytes / 4) return std::nullopt;
  std::vector<std::uint32_t> links(static_cast<std::size_t>(count));
  std::uint64_t at = origin;
  for (std::uint32_t& link : links) {
    map.touch(at, 4);
    link = load_u32le(map.data() + at);
    at += block_size;
  }
  return LinkTable(origin, block_size, std::move(links));
}

}  // namespace dat
