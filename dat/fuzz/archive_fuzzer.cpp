// Opens the input as a whole archive and reads every file its directory lists, twice through
// one reader: the second read, which the budget does not charge, must give what the first gave.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/dat_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a path; a memfd gives one without touching the disk.
  const int fd = memfd_create("archive_fuzzer", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t got = write(fd, data + written, size - written);
    if (got <= 0) std::abort();
    written += static_cast<std::size_t>(got);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto db = dat::DatDatabase::open(path);
  if (db) {
    // Every id in order, then every id again, and one id that is not there: a file read again
    // gives what its first read gave, error for error.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, entry] : db->files()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.push_back(0xFFFFFFFF);

    dat::ArchiveReader reader(*db);
    std::vector<std::expected<dat::Bytes, std::string>> first;
    for (const std::uint32_t id : ids) {
      const auto file = reader.get_file(id);
      const auto entry = db->files().find(id);
      // Stored bytes come back exactly as many as the entry names.
      if (file && !entry->second.compressed() && file->size() != entry->second.size) std::abort();
      if (file) {
        first.emplace_back(dat::Bytes(file->begin(), file->end()));
      } else {
        first.emplace_back(std::unexpected(file.error().text()));
      }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto again = reader.get_file(ids[i]);
      if (again.has_value() != first[i].has_value()) std::abort();
      if (again && !std::equal(again->begin(), again->end(), first[i]->begin(), first[i]->end())) std::abort();
      if (!again && again.error().text() != first[i].error()) std::abort();
    }
    // However damaged, reading walked no more than the archive holds and the budget's slack.
    if (reader.budget().spent() > reader.budget().limit()) std::abort();
  }
  close(fd);
  return 0;
}
