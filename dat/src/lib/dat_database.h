#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "error/dat_error.h"
#include "lib/archive_file.h"
#include "lib/block_claims.h"
#include "lib/link_table.h"
#include "lib/dat_file_entry.h"
#include "lib/dat_header.h"
#include "utils/bytes.h"

namespace dat {

// An open portal archive: its header, its whole directory index and the open file.
// It exists only fully opened, and is read-only afterwards.
//
// A regular file is read through a mapping of it (see FileMapping), anything else with
// positioned reads. The archive is its bytes as they were at opening: a chain that reaches
// past that length ends there, as at the end of the file. Reading keeps some state of its
// own (the mapping's resident pages, which file's chain each block belongs to: see
// BlockClaims), so one DatDatabase is read from one thread at a time.
class DatDatabase {
 public:
  using FileIndex = std::unordered_map<std::uint32_t, DatFileEntry>;

  // A directory node: 62 branch pointers, an entry count and 61 entry slots.
  static constexpr std::size_t kNodeSize = 1716;
  static constexpr std::size_t kBranchCount = 62;
  static constexpr std::size_t kEntrySlots = 61;
  static constexpr std::size_t kEntriesOffset = 252;
  // A damaged directory whose pointers fan into the same nodes again and again could
  // otherwise be walked for ages; real archives have a few thousand nodes. A small archive
  // may still reach its nodes kMinNodeVisits times in all (a node shared by every branch of
  // a node that is itself shared by every branch of the root is 3,907 visits).
  static constexpr std::size_t kMaxNodeVisits = std::size_t{1} << 20;
  static constexpr std::size_t kMinNodeVisits = std::size_t{1} << 14;
  // What one file may gather at most in an archive shorter than this; in a longer one, the
  // archive's length. Only a chain that loops or whose blocks overlap gathers more than the
  // archive holds, and the bound keeps a damaged entry's claimed size from sizing a buffer.
  static constexpr std::uint64_t kMinFileBound = std::uint64_t{64} << 20;

  // Opens the archive at `path`, reads its header and loads the whole directory.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

  [[nodiscard]] const DatHeader& header() const noexcept { return header_; }
  [[nodiscard]] const FileIndex& files() const noexcept { return files_; }

  // Gathers `size` bytes from the block chain that starts at `offset`.
  [[nodiscard]] std::expected<Bytes, DatError> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  // The bytes of file `id`, decompressed when its entry says so. The file's chain claims its
  // blocks: once files share more blocks than the archive holds, a chain that runs into
  // another file's blocks fails as Corruption naming both chains.
  [[nodiscard]] std::expected<Bytes, DatError> get_file(std::uint32_t id) const;

  // Reads the files that `ids` names and calls visit(i, file) for each ids[i], in order, where
  // `file` is a std::expected<ByteView, DatError>: what get_file(ids[0]), get_file(ids[1]), ...
  // would give, called in that order, except that the bytes are a view that is valid only
  // during the call. Instead of following one chain after another across the archive, it
  // works out where the next few megabytes of files lie and copies them in the order they
  // lie in the archive, so that reading is one pass over it (per few megabytes of files)
  // whatever the order of the blocks.
  template <class Visit>
  void read_files(std::span<const std::uint32_t> ids, Visit&& visit) const {
    FileBatch batch;
    for (std::size_t done = 0; done < ids.size();) {
      const std::size_t count = read_batch(ids.subspan(done), batch);
      for (std::size_t i = 0; i < count; ++i) visit(done + i, std::move(batch.results[i]));
      done += count;
    }
  }

  // Whether file data is read through a mapping (false for what cannot be mapped, and after
  // a page of the mapping could not be read).
  [[nodiscard]] bool mapped() const noexcept { return file_.mapping() != nullptr; }

 private:
  // Files one pass of read_files gathers at most, in bytes; a larger file is read on its own.
  static constexpr std::size_t kBatchBytes = std::size_t{24} << 20;
  // Payload pieces one pass copies at most (24 bytes each to plan).
  static constexpr std::size_t kBatchPieces = std::size_t{1} << 18;
  // A call of read_files for fewer files than this does not sweep the archive for its links.
  static constexpr std::size_t kSweepFiles = 64;

  // The files of one pass of read_files, and what their views point into.
  struct FileBatch {
    std::unique_ptr<std::uint8_t[]> arena;  // the files read together, back to back
    std::size_t arena_size = 0;
    std::vector<Bytes> owned;  // files read on their own, and decompressed ones
    std::vector<std::expected<ByteView, DatError>> results;
  };
  // Reads a leading part of `ids` into `batch` and returns how many.
  [[nodiscard]] std::size_t read_batch(std::span<const std::uint32_t> ids, FileBatch& batch) const;
  // The link table, swept the first time a large batch needs one.
  [[nodiscard]] const LinkTable* link_table() const;

  DatDatabase(ArchiveFile file, DatHeader header, std::uint64_t length)
      : file_(std::move(file)), header_(std::move(header)), file_length_(length), claims_(length, header_.block_size) {}

  [[nodiscard]] std::expected<void, DatError> read_directory();
  [[nodiscard]] std::expected<void, DatError> read_node(std::uint32_t offset);

  // The bytes of the file `entry` names, read for file number `owner` and decompressed when
  // the entry says so.
  [[nodiscard]] std::expected<Bytes, DatError> read_entry(const DatFileEntry& entry, std::uint32_t owner) const;
  // Reads the chain for file number `owner` (from 1; 0 for a chain that claims nothing).
  [[nodiscard]] std::expected<Bytes, DatError> read_chain(std::uint32_t offset, std::uint32_t size,
                                                         std::uint32_t owner) const;
  template <class Reader>
  [[nodiscard]] std::expected<void, DatError> walk_chain(std::uint32_t offset, std::uint32_t size,
                                                         std::uint32_t owner, Reader& reader) const;
  // The owner number of file `id`, numbered in the order files are first read.
  [[nodiscard]] std::uint32_t owner_of(std::uint32_t id, std::uint32_t offset) const;

  mutable ArchiveFile file_;
  DatHeader header_;
  FileIndex files_;
  std::uint64_t file_length_;  // at opening; bounds what one chain may gather
  mutable BlockClaims claims_;
  mutable std::unordered_map<std::uint32_t, std::uint32_t> owners_;  // file id to owner number
  mutable std::vector<std::uint32_t> owner_chains_{0};              // owner number to its chain's offset
  mutable std::optional<LinkTable> links_;
  mutable bool links_swept_ = false;
};

}  // namespace dat
