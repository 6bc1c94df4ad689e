#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "error/dat_error.h"
#include "lib/archive_file.h"
#include "lib/block_chain.h"
#include "lib/dat_file_entry.h"
#include "lib/dat_header.h"
#include "lib/file_mapping.h"

namespace dat {

// An open portal archive: its header, its whole directory index, and the open file with its
// mapping. It exists only fully opened and never changes afterwards: every method is const and
// may be called from several threads at once. Reading files goes through an ArchiveReader,
// which keeps what reading changes (the work budget, its buffers).
//
// A regular file is mapped whole when it is opened (see FileMapping); what cannot be mapped
// (a device, a file under an address-space limit smaller than itself) is read with positioned
// reads. The archive is its bytes as they were at opening: a chain that reaches past that
// length ends there, as at the end of the file.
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

  // Opens the archive at `path`, reads its header and loads the whole directory.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

  [[nodiscard]] const DatHeader& header() const noexcept { return header_; }
  [[nodiscard]] const FileIndex& files() const noexcept { return files_; }
  // The archive's length when it was opened; nothing past it is read.
  [[nodiscard]] std::uint64_t length() const noexcept { return length_; }

  // Where file data is read from: the mapping while it has lost no page, else the file with
  // positioned reads.
  [[nodiscard]] BlockSource block_source() const noexcept {
    if (mapping_ && !mapping_->faulted()) return BlockSource(*mapping_);
    return BlockSource(file_, length_);
  }
  // The mapping, when the archive is read through one: to tell whether a read through it met
  // a lost page (then read again with positioned reads).
  [[nodiscard]] const FileMapping* mapping() const noexcept { return mapping_ ? &*mapping_ : nullptr; }
  // Whether file data is read through a mapping (false for what cannot be mapped, and after
  // a page of the mapping could not be read).
  [[nodiscard]] bool mapped() const noexcept { return mapping_ && !mapping_->faulted(); }

 private:
  DatDatabase(ArchiveFile file, DatHeader header, std::uint64_t length)
      : file_(std::move(file)), header_(std::move(header)), length_(length) {}

  [[nodiscard]] std::expected<void, DatError> read_directory();
  // Loads the node at `root` and its whole subtree into files_.
  [[nodiscard]] std::expected<void, DatError> read_node(std::uint32_t root);

  ArchiveFile file_;
  std::optional<FileMapping> mapping_;
  DatHeader header_;
  FileIndex files_;
  std::uint64_t length_;
};

}  // namespace dat
