#include "lib/dat_database.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "utils/lrs.h"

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

  file->map(*length);
  DatDatabase db(std::move(*file), std::move(*header), *length);
  if (auto loaded = db.read_directory(); !loaded) return std::unexpected(std::move(loaded.error()));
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
      std::min<std::uint64_t>(kMaxNodeVisits, std::max<std::uint64_t>(kMinNodeVisits, 2 * (file_length_ / kNodeSize)));

  auto enter = [&](std::uint32_t offset) -> std::expected<void, DatError> {
    if (on_path.contains(offset)) {
      return std::unexpected(DatError::corruption(
          fmt::format("directory node at offset 0x{:08X} links back to itself or one of its ancestors", offset)));
    }
    if (++visits > max_visits) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory walk reaches more than {} nodes in an archive of {} bytes; its branch pointers are damaged",
          max_visits, file_length_)));
    }
    auto node = read_file_data(offset, kNodeSize);
    if (!node) return std::unexpected(std::move(node.error()));

    Pending pending{offset, {}, 0};
    for (std::size_t i = 0; i < kBranchCount; ++i) pending.branches[i] = load_u32le(node->data() + 4 * i);
    const std::uint32_t entry_count = load_u32le(node->data() + 4 * kBranchCount);

    ByteCursor cursor(ByteView(*node).subspan(kEntriesOffset));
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

namespace {

DatError end_of_file() { return DatError::io(IoError::unexpected_eof(IoError::kFillWholeBuffer)); }

// Fills bytes [filled, size) of `bytes` with copies of those from `from` on, the copied run
// doubling each time: what a chain that loops gathers by going round again.
void repeat_loop_bytes(std::uint8_t* bytes, std::size_t from, std::size_t filled, std::size_t size) {
  while (filled < size) {
    const std::size_t count = std::min(filled - from, size - filled);
    std::memcpy(bytes + filled, bytes + from, count);
    filled += count;
  }
}

// `out` grown to `size`, the new bytes repeating those from `from` on.
void repeat_in(Bytes& out, std::size_t from, std::size_t size) {
  const std::size_t filled = out.size();
  out.resize(size);
  repeat_loop_bytes(out.data(), from, filled, size);
}

// Reads a chain out of the mapping: a link is a load, a payload piece one copy to the end of
// `out`. The mapping ends where the file ended when it was opened.
class MappedChainReader {
 public:
  MappedChainReader(FileMapping& map, Bytes& out) : map_(map), out_(out) {}

  [[nodiscard]] std::expected<std::uint32_t, DatError> link(std::uint64_t at) {
    if (at > map_.size() || map_.size() - at < 4) return std::unexpected(end_of_file());
    map_.touch(at, 4);
    return load_u32le(map_.data() + at);
  }
  [[nodiscard]] std::expected<void, DatError> piece(std::uint64_t at, std::uint64_t count) {
    if (at > map_.size() || count > map_.size() - at) return std::unexpected(end_of_file());
    map_.touch(at, static_cast<std::size_t>(count));
    const std::uint8_t* from = map_.data() + at;
    out_.insert(out_.end(), from, from + count);
    return {};
  }
  void repeat(std::size_t from, std::size_t size) { repeat_in(out_, from, size); }

 private:
  FileMapping& map_;
  Bytes& out_;
};

// Reads a chain with positioned reads: for what cannot be mapped, and after a page of the
// mapping could not be read.
class PositionedChainReader {
 public:
  PositionedChainReader(const ArchiveFile& file, Bytes& out) : file_(file), out_(out) {}

  [[nodiscard]] std::expected<std::uint32_t, DatError> link(std::uint64_t at) {
    std::uint8_t bytes[4];
    if (auto got = file_.read_exact_at(at, bytes); !got) return std::unexpected(DatError::io(got.error()));
    return load_u32le(bytes);
  }
  [[nodiscard]] std::expected<void, DatError> piece(std::uint64_t at, std::uint64_t count) {
    const std::size_t base = out_.size();
    out_.resize(base + static_cast<std::size_t>(count));
    if (auto got = file_.read_exact_at(at, std::span(out_.data() + base, static_cast<std::size_t>(count))); !got) {
      return std::unexpected(DatError::io(got.error()));
    }
    return {};
  }
  void repeat(std::size_t from, std::size_t size) { repeat_in(out_, from, size); }

 private:
  const ArchiveFile& file_;
  Bytes& out_;
};

// Works out where a chain's bytes lie without copying them: each payload piece becomes a
// Piece that says which archive bytes go where in the batch's arena. Links come from the
// link table where it has them.
class PlanningReader {
 public:
  struct Piece {
    std::uint64_t from;  // archive offset
    std::uint64_t to;    // arena offset
    std::uint64_t count;
  };

  PlanningReader(FileMapping& map, const LinkTable* links, std::vector<Piece>& pieces, std::uint64_t base)
      : map_(map), links_(links), pieces_(pieces), base_(base) {}

  [[nodiscard]] std::expected<std::uint32_t, DatError> link(std::uint64_t at) {
    if (at > map_.size() || map_.size() - at < 4) return std::unexpected(end_of_file());
    if (links_ != nullptr) {
      if (const auto link = links_->link_at(at)) return *link;
    }
    map_.touch(at, 4);
    return load_u32le(map_.data() + at);
  }
  [[nodiscard]] std::expected<void, DatError> piece(std::uint64_t at, std::uint64_t count) {
    if (at > map_.size() || count > map_.size() - at) return std::unexpected(end_of_file());
    if (count > 0) pieces_.push_back({at, base_ + gathered_, count});
    gathered_ += count;
    return {};
  }
  void repeat(std::size_t from, std::size_t size) {
    repeat_ = Repeat{from, static_cast<std::size_t>(gathered_), size};
  }

  // The loop the walk ended in: the file's bytes from `filled` to `size` repeat those from
  // `from` on.
  struct Repeat {
    std::size_t from;
    std::size_t filled;
    std::size_t size;
  };
  [[nodiscard]] const std::optional<Repeat>& repeat() const { return repeat_; }

 private:
  FileMapping& map_;
  const LinkTable* links_;
  std::vector<Piece>& pieces_;
  std::uint64_t base_;
  std::uint64_t gathered_ = 0;
  std::optional<Repeat> repeat_;
};

}  // namespace

template <class Reader>
std::expected<void, DatError> DatDatabase::walk_chain(std::uint32_t offset, std::uint32_t size, std::uint32_t owner,
                                                      Reader& reader) const {
  // A chain of distinct, non-overlapping blocks gathers at most the archive's length. Only a
  // chain that comes back to a block it has read, or whose blocks overlap, gathers more; it
  // may gather up to `limit` (the archive's length, or kMinFileBound in a small archive) and
  // is refused beyond that. An absurd size on a chain that runs off the end fails as any
  // short read does.
  const std::uint64_t file_bound = std::max<std::uint64_t>(file_length_, kMinFileBound);
  const std::uint64_t limit = std::min<std::uint64_t>(size, file_bound);
  const std::uint64_t block_size = header_.block_size;
  const std::uint32_t payload = header_.block_size - 4;
  std::uint64_t gathered = 0;

  const auto too_long = [&] {
    return DatError::corruption(fmt::format(
        "block chain at offset 0x{:08X} would gather {} bytes for one file, more than the {} a file of this "
        "{}-byte archive may have",
        offset, size, file_bound, file_length_));
  };
  // Whether `count` more bytes of data, about to come from `span` bytes at file offset `at`,
  // may be gathered.
  const auto room_for = [&](std::uint64_t at, std::uint64_t span, std::uint64_t count) -> std::expected<void, DatError> {
    if (count <= limit - gathered) return {};
    if (at > file_length_ || span > file_length_ - at) return std::unexpected(end_of_file());
    return std::unexpected(too_long());
  };
  const auto claim = [&](std::uint64_t block) -> std::expected<void, DatError> {
    if (owner == 0) return {};
    const auto holder = claims_.claim(block, owner);
    if (!holder) return {};
    return std::unexpected(DatError::corruption(fmt::format(
        "block chain at offset 0x{:08X} runs into block 0x{:08X} of the chain at offset 0x{:08X}, and the files "
        "of this archive already share more blocks than it holds",
        offset, holder->block, owner_chains_[holder->owner])));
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
  const auto repeat_loop = [&]() -> std::expected<void, DatError> {
    if (gathered == checkpoint_gathered) {
      return std::unexpected(DatError::corruption(
          fmt::format("block chain at offset 0x{:08X} loops without carrying any data", offset)));
    }
    if (size > limit) return std::unexpected(too_long());
    if (owner != 0 && !claims_.repeat(size - gathered)) {
      return std::unexpected(DatError::corruption(fmt::format(
          "block chain at offset 0x{:08X} loops back to gather {} bytes, and looping chains of this {}-byte "
          "archive have already repeated as much as it holds",
          offset, size, file_length_)));
    }
    reader.repeat(static_cast<std::size_t>(checkpoint_gathered), size);
    return {};
  };

  while (true) {
    const std::uint64_t piece = std::min<std::uint64_t>(size - gathered, payload);
    if (auto room = room_for(block, 4 + piece, piece); !room) return room;
    const auto link = reader.link(block);
    if (!link) return std::unexpected(link.error());
    if (auto claimed = claim(block); !claimed) return claimed;
    if (auto got = reader.piece(block + 4, piece); !got) return got;
    gathered += piece;

    if (*link == 0) {
      // The last block holds all that is left, however long, contiguously after its link.
      const std::uint64_t rest = size - gathered;
      if (rest == 0) return {};
      const std::uint64_t at = block + 4 + piece;
      if (auto room = room_for(at, rest, rest); !room) return room;
      // Past the block's own end the bytes lie where further blocks would: each is claimed.
      for (std::uint64_t next = block + block_size; next < at + rest && next < file_length_; next += block_size) {
        if (auto claimed = claim(next); !claimed) return claimed;
      }
      if (auto got = reader.piece(at, rest); !got) return got;
      gathered += rest;
      return {};
    }
    if (gathered == size) return {};
    block = *link;
    if (loops_back(block)) return repeat_loop();
  }
}

std::expected<Bytes, DatError> DatDatabase::read_chain(std::uint32_t offset, std::uint32_t size,
                                                       std::uint32_t owner) const {
  if (size == 0) return Bytes{};
  if (header_.block_size < 4) {
    return std::unexpected(DatError::corruption(
        fmt::format("block size {} leaves no room for the 4-byte block link", header_.block_size)));
  }
  // Reserved for no more than the archive holds, whatever size the entry claims.
  const auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(size, file_length_));
  if (FileMapping* map = file_.mapping()) {
    Bytes out;
    out.reserve(reserve);
    MappedChainReader reader(*map, out);
    auto walked = walk_chain(offset, size, owner, reader);
    if (!map->faulted()) {
      if (!walked) return std::unexpected(std::move(walked.error()));
      return out;
    }
    // A page could not be read, so what came from it is zeros: the file shrank or the disk
    // failed. Positioned reads tell which, as an ordinary error.
    file_.drop_mapping();
  }
  Bytes out;
  out.reserve(reserve);
  PositionedChainReader reader(file_, out);
  auto walked = walk_chain(offset, size, owner, reader);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  return read_chain(offset, size, 0);
}

const LinkTable* DatDatabase::link_table() const {
  if (!links_swept_) {
    links_swept_ = true;
    FileMapping* map = file_.mapping();
    if (map == nullptr || header_.block_size < 4) return nullptr;
    // The grid that most chains start on; in a sound archive every block lies on it.
    std::unordered_map<std::uint32_t, std::size_t> starts;
    std::pair<std::uint32_t, std::size_t> best{header_.root_offset % header_.block_size, 0};
    for (const auto& [id, entry] : files_) {
      const std::size_t seen = ++starts[entry.offset % header_.block_size];
      if (seen > best.second) best = {entry.offset % header_.block_size, seen};
    }
    links_ = LinkTable::sweep(*map, best.first, header_.block_size);
    if (map->faulted()) {
      links_.reset();
      file_.drop_mapping();
    }
  }
  return links_ ? &*links_ : nullptr;
}

std::size_t DatDatabase::read_batch(std::span<const std::uint32_t> ids, FileBatch& batch) const {
  batch.results.clear();
  batch.owned.clear();
  const auto keep = [&](Bytes bytes) -> ByteView { return batch.owned.emplace_back(std::move(bytes)); };
  // A file read into a buffer of its own, as the batch hands it over.
  const auto held = [&](std::expected<Bytes, DatError> file) -> std::expected<ByteView, DatError> {
    if (!file) return std::unexpected(std::move(file.error()));
    return keep(std::move(*file));
  };
  const auto add_result = [&](std::expected<Bytes, DatError> file) { batch.results.push_back(held(std::move(file))); };

  FileMapping* map = file_.mapping();
  if (map == nullptr || header_.block_size < 4) {
    add_result(get_file(ids.front()));
    return 1;
  }
  const LinkTable* links = ids.size() >= kSweepFiles ? link_table() : nullptr;
  map = file_.mapping();  // the sweep may have found the file shrunk
  if (map == nullptr) {
    add_result(get_file(ids.front()));
    return 1;
  }

  // Plan: walk each chain in the order given, which claims its blocks as get_file would,
  // noting where its payload pieces go in the arena.
  struct Planned {
    std::size_t result;
    std::uint64_t start;  // in the arena
    const DatFileEntry* entry;
    std::uint32_t owner;
    std::optional<PlanningReader::Repeat> repeat;
  };
  std::vector<Planned> planned;
  std::vector<PlanningReader::Piece> pieces;
  const std::uint32_t payload = header_.block_size - 4;
  std::uint64_t used = 0;  // arena bytes planned
  std::size_t count = 0;
  for (; count < ids.size(); ++count) {
    const std::uint32_t id = ids[count];
    const auto found = files_.find(id);
    if (found == files_.end()) {
      batch.results.emplace_back(std::unexpected(DatError::not_found(id)));
      continue;
    }
    const DatFileEntry& entry = found->second;
    if (entry.size == 0) {  // nothing to read, compressed or not
      (void)owner_of(id, entry.offset);
      batch.results.emplace_back(ByteView{});
      continue;
    }
    const std::uint64_t piece_bound = payload == 0 ? 2 : entry.size / payload + 2;
    if (entry.size > kBatchBytes || piece_bound > kBatchPieces) {
      // Too large, or in too many pieces, to plan: read on its own, and handed over before
      // anything else is read, so that a batch never holds more than one such file.
      if (count > 0) break;
      add_result(get_file(id));
      return 1;
    }
    if (used + entry.size > kBatchBytes || pieces.size() + piece_bound > kBatchPieces) break;
    const std::uint32_t owner = owner_of(id, entry.offset);
    const std::size_t first_piece = pieces.size();
    PlanningReader reader(*map, links, pieces, used);
    if (auto walked = walk_chain(entry.offset, entry.size, owner, reader); !walked) {
      pieces.resize(first_piece);
      batch.results.emplace_back(std::unexpected(std::move(walked.error())));
      continue;
    }
    planned.push_back({batch.results.size(), used, &entry, owner, reader.repeat()});
    batch.results.emplace_back(ByteView{});
    used += entry.size;
  }

  // Copy, in the order the pieces lie in the archive.
  if (batch.arena_size < used) {
    batch.arena.reset(new std::uint8_t[kBatchBytes]);  // no need to clear: every byte is written
    batch.arena_size = kBatchBytes;
  }
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
  for (const PlanningReader::Piece& piece : pieces) {
    map->touch(piece.from, static_cast<std::size_t>(piece.count));
    std::memcpy(batch.arena.get() + piece.to, map->data() + piece.from, static_cast<std::size_t>(piece.count));
  }

  if (map->faulted()) {
    // A page could not be read: read the planned files again with positioned reads, which
    // tell what is missing as an ordinary error.
    file_.drop_mapping();
    for (const Planned& file : planned) batch.results[file.result] = held(read_entry(*file.entry, file.owner));
    return count;
  }

  for (const Planned& file : planned) {
    std::uint8_t* bytes = batch.arena.get() + file.start;
    if (file.repeat) repeat_loop_bytes(bytes, file.repeat->from, file.repeat->filled, file.repeat->size);
    const ByteView view(bytes, file.entry->size);
    batch.results[file.result] = file.entry->compressed() ? keep(decompress_lrs(view)) : view;
  }
  return count;
}

std::uint32_t DatDatabase::owner_of(std::uint32_t id, std::uint32_t offset) const {
  const auto [found, added] = owners_.try_emplace(id, static_cast<std::uint32_t>(owner_chains_.size()));
  if (added) owner_chains_.push_back(offset);
  return found->second;
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected(DatError::not_found(id));
  return read_entry(found->second, owner_of(id, found->second.offset));
}

std::expected<Bytes, DatError> DatDatabase::read_entry(const DatFileEntry& entry, std::uint32_t owner) const {
  auto data = read_chain(entry.offset, entry.size, owner);
  if (!data) return data;
  if (entry.compressed()) return decompress_lrs(*data);
  return data;
}

}  // namespace dat
