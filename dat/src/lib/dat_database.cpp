#include "lib/dat_database.h"

#include <array>
#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace dat {

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  auto file = ArchiveFile::open(path);
  if (!file) return std::unexpected(DatError::path_error(path, std::move(file.error())));

  if (auto sought = file->seek(DatHeader::kOffset); !sought) return std::unexpected(DatError::io(sought.error()));
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  ArchiveFile::PartialRead got = file->read_some(raw);
  ByteCursor cursor(ByteView(raw.data(), got.count), std::move(got.failure));
  auto header = DatHeader::read(cursor);
  if (!header) return std::unexpected(DatError::bin_read(std::move(header.error())));

  auto length = file->length();
  if (!length) return std::unexpected(DatError::io(std::move(length.error())));

  DatDatabase db(std::move(*file), std::move(*header), *length);
  if (db.file_.regular()) db.mapping_ = FileMapping::map(db.file_.fd(), db.length_);
  auto loaded = db.read_directory();
  if (db.mapping_ && db.mapping_->faulted()) {
    // A page could not be read, so what came from it is zeros: the file shrank or the disk
    // failed. Positioned reads tell which, as an ordinary error.
    db.mapping_.reset();
    db.files_.clear();
    loaded = db.read_directory();
  }
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return db;
}

std::expected<void, DatError> DatDatabase::read_directory() { return read_node(header_.root_offset); }

std::expected<void, DatError> DatDatabase::read_node(std::uint32_t root) {
  // Depth-first and pre-order, like a recursive walk, but with an explicit stack so a
  // very deep tree cannot exhaust the call stack. The offsets on the current path catch
  // a pointer back to an ancestor (or to the node itself); a node reached again from
  // another parent is simply loaded again.
  struct Pending {
    std::uint32_t offset;
    std::array<std::uint32_t, kBranchCount> branches;
    std::size_t branch_count;  // pointers to follow: entry count + 1, or 0 for a leaf
    std::size_t next = 0;
  };
  std::vector<Pending> path;
  std::unordered_set<std::uint32_t> on_path;
  std::size_t visits = 0;
  // Nodes of a sound directory never share bytes, so the archive holds at most one per
  // kNodeSize bytes. A walk far beyond that is reading nodes shared between parents again
  // and again, which only damage makes; a visit can cost one read per block, so a cap that
  // ignores the archive's size would let a few kilobytes of crossed pointers keep the load
  // busy for hours. The floor still loads a small tree that reaches its nodes many times.
  const std::uint64_t max_visits =
      std::min<std::uint64_t>(kMaxNodeVisits, std::max<std::uint64_t>(kMinNodeVisits, 2 * (length_ / kNodeSize)));
  const BlockSource source = block_source();
  Bytes node;  // one node's bytes at a time
  ChainWork work;

  auto enter = [&](std::uint32_t offset) -> std::expected<void, DatError> {
    if (on_path.contains(offset)) {
      return std::unexpected(DatError::corruption(
          fmt::format("directory node at offset 0x{:08X} links back to itself or one of its ancestors", offset)));
    }
    if (++visits > max_visits) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory walk reaches more than {} nodes in an archive of {} bytes; its branch pointers are damaged",
          max_visits, length_)));
    }
    // Nodes are read without a budget: the visits are bounded above.
    if (auto read = read_chain(source, header_.block_size, offset, kNodeSize, node, nullptr, work); !read) {
      return std::unexpected(std::move(read.error()));
    }

    Pending pending{offset, {}, 0};
    for (std::size_t i = 0; i < kBranchCount; ++i) pending.branches[i] = load_u32le(node.data() + 4 * i);
    const std::uint32_t entry_count = load_u32le(node.data() + 4 * kBranchCount);

    ByteCursor cursor(ByteView(node.data(), kNodeSize).subspan(kEntriesOffset));
    for (std::uint32_t k = 0; k < entry_count; ++k) {
      auto entry = DatFileEntry::read(cursor);
      if (!entry) return std::unexpected(DatError::bin_read(std::move(entry.error())));
      files_.insert_or_assign(entry->id, *entry);
    }
    // Only a node whose first pointer is set has children; it has entry count + 1 of
    // them, and the entry count is at most 61 once every slot has been read.
    pending.branch_count = pending.branches[0] == 0 ? 0 : entry_count + 1;
    on_path.insert(offset);
    path.push_back(pending);
    return {};
  };

  if (root == 0) return {};
  if (auto entered = enter(root); !entered) return entered;
  while (!path.empty()) {
    Pending& top = path.back();
    if (top.next == top.branch_count) {
      on_path.erase(top.offset);
      path.pop_back();
      continue;
    }
    const std::uint32_t child = top.branches[top.next++];
    if (child == 0) continue;
    if (auto entered = enter(child); !entered) return entered;
  }
  return {};
}

}  // namespace dat
