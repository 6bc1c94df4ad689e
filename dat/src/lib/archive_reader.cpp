#include "lib/archive_reader.h"

#include "utils/lrs.h"

namespace dat {

std::expected<ByteView, DatError> ArchiveReader::read_chain_bytes(std::uint32_t offset, std::uint32_t size,
                                                                  bool charged) {
  const WorkBudget before = budget_;
  const FileMapping* mapping = db_.mapping();
  const bool through_mapping = db_.mapped();
  auto read = read_chain(db_.block_source(), db_.header().block_size, offset, size, gathered_,
                         charged ? &budget_ : nullptr, work_);
  if (through_mapping && mapping->faulted()) {
    // What came from the lost page is zeros. The mapping is not read from again (block_source()
    // gives positioned reads from now on), and this read is made again, charged once.
    budget_ = before;
    read = read_chain(db_.block_source(), db_.header().block_size, offset, size, gathered_,
                      charged ? &budget_ : nullptr, work_);
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return ByteView(gathered_.data(), size);
}

std::expected<ByteView, DatError> ArchiveReader::read_file_data(std::uint32_t offset, std::uint32_t size) {
  return read_chain_bytes(offset, size, true);
}

std::expected<ByteView, DatError> ArchiveReader::get_file(std::uint32_t id) {
  const auto found = db_.files().find(id);
  if (found == db_.files().end()) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = found->second;
  // Charged until the read is through: a read the budget refused is charged again when the id
  // is asked for again, and refused again.
  const bool first = !charged_ids_.contains(id);
  auto stored = read_chain_bytes(entry.offset, entry.size, first);
  if (!stored) return stored;
  if (first) charged_ids_.insert(id);
  if (!entry.compressed()) return stored;
  return decompress_lrs(*stored, expanded_);
}

}  // namespace dat
