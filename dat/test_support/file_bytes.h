#pragma once

#include <cstdint>
#include <expected>

#include "lib/archive_reader.h"
#include "lib/dat_database.h"

namespace dat::testing {

// File `id` read through `reader` and copied out, for tests that keep or compare the bytes.
[[nodiscard]] inline std::expected<Bytes, DatError> file_bytes(ArchiveReader& reader, std::uint32_t id) {
  auto file = reader.get_file(id);
  if (!file) return std::unexpected(std::move(file.error()));
  return Bytes(file->begin(), file->end());
}

// The same through a reader of its own: each call is the file's first read.
[[nodiscard]] inline std::expected<Bytes, DatError> file_bytes(const DatDatabase& db, std::uint32_t id) {
  ArchiveReader reader(db);
  return file_bytes(reader, id);
}

// The `size` bytes of the chain at `offset`, read through a reader of its own and copied out.
[[nodiscard]] inline std::expected<Bytes, DatError> chain_bytes(const DatDatabase& db, std::uint32_t offset,
                                                                std::uint32_t size) {
  ArchiveReader reader(db);
  auto chain = reader.read_file_data(offset, size);
  if (!chain) return std::unexpected(std::move(chain.error()));
  return Bytes(chain->begin(), chain->end());
}

}  // namespace dat::testing
