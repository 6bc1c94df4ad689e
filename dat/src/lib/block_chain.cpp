#include "lib/block_chain.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace dat {
namespace {

DatError end_of_file() { return DatError::io(IoError::unexpected_eof(IoError::kFillWholeBuffer)); }

// Makes room for the first `count` bytes of `out`, keeping what is there. The buffer only
// grows, so a reader that reuses it pays for its growth once.
std::uint8_t* room(Bytes& out, std::size_t count) {
  if (out.size() < count) out.resize(std::max(count, out.size() + out.size() / 2));
  return out.data();
}

// Fills bytes [filled, size) of `bytes` with copies of those from `from` on, the copied run
// doubling each time: what a chain that loops gathers by going round again.
void repeat_loop_bytes(std::uint8_t* bytes, std::size_t from, std::size_t filled, std::size_t size) {
  while (filled < size) {
    const std::size_t count = std::min(filled - from, size - filled);
    std::memcpy(bytes + filled, bytes + from, count);
    filled += count;
  }
}

}  // namespace

std::expected<std::uint32_t, DatError> BlockSource::block(std::uint64_t at, std::uint8_t* payload,
                                                          std::size_t count) const {
  if (at > length_ || 4 + std::uint64_t{count} > length_ - at) return std::unexpected(end_of_file());
  if (mapping_ != nullptr) {
    const ByteView bytes = *mapping_->bytes(at, 4 + count);
    if (count != 0) std::memcpy(payload, bytes.data() + 4, count);
    return load_u32le(bytes.data());
  }
  std::uint8_t link[4];
  iovec parts[2] = {{link, sizeof link}, {payload, count}};
  if (auto got = file_->read_exact_at(at, std::span<iovec>(parts, count == 0 ? 1 : 2)); !got) {
    return std::unexpected(DatError::io(std::move(got.error())));
  }
  return load_u32le(link);
}

std::expected<void, DatError> BlockSource::run(std::uint64_t at, std::uint8_t* out, std::size_t count) const {
  if (at > length_ || count > length_ - at) return std::unexpected(end_of_file());
  if (mapping_ != nullptr) {
    std::memcpy(out, mapping_->bytes(at, count)->data(), count);
    return {};
  }
  if (auto got = file_->read_exact_at(at, std::span<std::uint8_t>(out, count)); !got) {
    return std::unexpected(DatError::io(std::move(got.error())));
  }
  return {};
}

std::expected<void, DatError> read_chain(const BlockSource& source, std::uint32_t block_size, std::uint32_t offset,
                                         std::uint32_t size, Bytes& out, WorkBudget* budget, ChainWork& work) {
  if (size == 0) return {};
  if (block_size < 4) {
    return std::unexpected(
        DatError::corruption(fmt::format("block size {} leaves no room for the 4-byte block link", block_size)));
  }
  const std::uint64_t length = source.length();
  // A chain of distinct, non-overlapping blocks gathers at most the archive's length. Only a
  // chain that comes back to a block it has read, or whose blocks overlap, gathers more; it
  // may gather up to `limit` (the archive's length, or kMinFileBound in a small archive) and
  // is refused beyond that. An absurd size on a chain that runs off the end fails as any
  // short read does.
  const std::uint64_t file_bound = std::max<std::uint64_t>(length, kMinFileBound);
  const std::uint64_t limit = std::min<std::uint64_t>(size, file_bound);
  const std::uint32_t payload = block_size - 4;
  std::uint64_t gathered = 0;

  const auto too_long = [&] {
    return DatError::corruption(fmt::format(
        "block chain at offset 0x{:08X} would gather {} bytes for one file, more than the {} a file of this "
        "{}-byte archive may have",
        offset, size, file_bound, length));
  };
  // Whether `count` more bytes of data, about to come from `span` bytes at file offset `at`,
  // may be gathered.
  const auto room_for = [&](std::uint64_t at, std::uint64_t span, std::uint64_t count) -> std::expected<void, DatError> {
    if (count <= limit - gathered) return {};
    if (at > length || span > length - at) return std::unexpected(end_of_file());
    return std::unexpected(too_long());
  };
  const auto charge = [&](std::uint64_t bytes) -> std::expected<void, DatError> {
    if (budget == nullptr || budget->charge(bytes)) return {};
    return std::unexpected(DatError::corruption(fmt::format(
        "block chain at offset 0x{:08X} is not read: the files read from this {}-byte archive have already "
        "walked {} bytes of block chains, and no more than its length and {} more is read, so its chains "
        "share blocks or loop",
        offset, length, budget->spent(), WorkBudget::kSlack)));
  };

  // Brent's cycle check on the blocks the walk goes to. Once the walk comes back to a block
  // it has read, it would only go round the same blocks again, reading the same bytes: the
  // bytes from `checkpoint_gathered` on repeat with the period of the loop. The rest is
  // copied from them instead of being read loop after loop (a loop of blocks without payload
  // would never end at all).
  std::uint64_t block = offset;
  std::uint64_t checkpoint = block;
  std::uint64_t checkpoint_gathered = 0;
  std::uint64_t steps = 0;
  std::uint64_t power = 1;
  const auto loops_back = [&](std::uint64_t next) {
    if (next == checkpoint) return true;
    if (++steps == power) {
      checkpoint = next;
      checkpoint_gathered = gathered;
      power *= 2;
      steps = 0;
    }
    return false;
  };

  while (true) {
    const std::uint64_t piece = std::min<std::uint64_t>(size - gathered, payload);
    if (auto fits = room_for(block, 4 + piece, piece); !fits) return fits;
    // A block past the end fails as the end of the file, whatever the budget says.
    if (block > length || 4 + piece > length - block) return std::unexpected(end_of_file());
    if (auto charged = charge(block_size); !charged) return charged;
    std::uint8_t* const to = room(out, static_cast<std::size_t>(gathered + piece)) + gathered;
    const auto link = source.block(block, to, static_cast<std::size_t>(piece));
    if (!link) return std::unexpected(link.error());
    ++work.steps;
    gathered += piece;

    if (*link == 0) {
      // The last block holds all that is left, however long, contiguously after its link.
      const std::uint64_t rest = size - gathered;
      if (rest != 0) {
        const std::uint64_t at = block + 4 + piece;
        if (auto fits = room_for(at, rest, rest); !fits) return fits;
        if (at > length || rest > length - at) return std::unexpected(end_of_file());
        if (auto charged = charge(rest); !charged) return charged;
        std::uint8_t* const rest_to = room(out, static_cast<std::size_t>(size)) + gathered;
        if (auto got = source.run(at, rest_to, static_cast<std::size_t>(rest)); !got) return got;
        gathered += rest;
      }
      break;
    }
    if (gathered == size) break;
    block = *link;
    if (loops_back(block)) {
      if (gathered == checkpoint_gathered) {
        return std::unexpected(DatError::corruption(
            fmt::format("block chain at offset 0x{:08X} loops without carrying any data", offset)));
      }
      if (size > limit) return std::unexpected(too_long());
      if (auto charged = charge(size - gathered); !charged) return charged;
      repeat_loop_bytes(room(out, size), static_cast<std::size_t>(checkpoint_gathered),
                        static_cast<std::size_t>(gathered), size);
      gathered = size;
      break;
    }
  }
  work.bytes += gathered;
  return {};
}

}  // namespace dat
