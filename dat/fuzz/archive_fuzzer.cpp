// Opens the input as a whole archive twice and reads every file its directory lists, one by
// one with get_file and many at a time with read_files: both must give the same.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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
  auto one_by_one = dat::DatDatabase::open(path);
  auto many = dat::DatDatabase::open(path);
  if (one_by_one.has_value() != many.has_value()) std::abort();
  if (one_by_one) {
    // Every id, then again and again until there are enough to sweep the archive's links,
    // and one id that is not there.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, entry] : one_by_one->files()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; !ids.empty() && ids.size() < 64; ++i) ids.push_back(ids[i]);
    ids.push_back(0xFFFFFFFF);

    std::vector<std::expected<dat::Bytes, dat::DatError>> read;
    for (const std::uint32_t id : ids) {
      auto file = one_by_one->get_file(id);
      const auto entry = one_by_one->files().find(id);
      // Stored bytes come back exactly as many as the entry names.
      if (file && !entry->second.compressed() && file->size() != entry->second.size) std::abort();
      read.push_back(std::move(file));
    }
    std::size_t next = 0;
    many->read_files(ids, [&](std::size_t i, std::expected<dat::ByteView, dat::DatError> file) {
      if (i != next++) std::abort();
      const auto& want = read[i];
      if (file.has_value() != want.has_value()) std::abort();
      if (file && !std::equal(file->begin(), file->end(), want->begin(), want->end())) std::abort();
      if (!file && file.error().text() != want.error().text()) std::abort();
    });
    if (next != ids.size()) std::abort();
  }
  close(fd);
  return 0;
}
