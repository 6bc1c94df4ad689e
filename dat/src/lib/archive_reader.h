#pragma once

#include <cstdint>
#include <expected>
#include <unordered_set>

#include "error/dat_error.h"
#include "lib/block_chain.h"
#include "lib/dat_database.h"
#include "lib/work_budget.h"
#include "utils/bytes.h"

namespace dat {

// Reads files out of an open archive. Everything that reading changes is here, so the archive
// itself stays const and shareable: the work budget that keeps reading linear on damaged
// archives, the buffers each file is gathered into (reused from file to file), and whether
// reading has moved to positioned reads because a mapped page was lost.
//
// Each read's bytes are a view that stays valid until the next read through this reader.
// One reader is used from one thread at a time; readers of one archive are independent.
class ArchiveReader {
 public:
  // `db` must outlive the reader.
  explicit ArchiveReader(const DatDatabase& db) : db_(db), budget_(db.length()) {}

  // The bytes of file `id`, decompressed when its entry says so. The first read of each id is
  // charged to the work budget (see WorkBudget); reading an id again walks its chain again but
  // is not charged, so a sound archive never runs out however often its files are read.
  [[nodiscard]] std::expected<ByteView, DatError> get_file(std::uint32_t id);

  // The `size` bytes of the block chain that starts at `offset`; every call is charged.
  [[nodiscard]] std::expected<ByteView, DatError> read_file_data(std::uint32_t offset, std::uint32_t size);

  // What reading has cost so far: chain steps, bytes gathered, and the budget spent.
  [[nodiscard]] const ChainWork& work() const noexcept { return work_; }
  [[nodiscard]] const WorkBudget& budget() const noexcept { return budget_; }

 private:
  // Gathers a chain into gathered_, charged to the budget when `charged`. A read through the
  // mapping that met a lost page is made again with positioned reads, which tell what is
  // missing as an ordinary error.
  [[nodiscard]] std::expected<ByteView, DatError> read_chain_bytes(std::uint32_t offset, std::uint32_t size,
                                                                   bool charged);

  const DatDatabase& db_;
  WorkBudget budget_;
  std::unordered_set<std::uint32_t> charged_ids_;  // ids whose first read has been charged
  ChainWork work_;
  Bytes gathered_;  // the last file's stored bytes
  Bytes expanded_;  // the last compressed file's bytes, decompressed
};

}  // namespace dat
