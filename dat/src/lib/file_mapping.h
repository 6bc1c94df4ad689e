#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dat {

// A read-only mapping of a whole file, read with plain loads instead of a system call per
// read.
//
// Two things a mapping brings that positioned reads do not, and how this one deals with them:
//  - A file that shrinks while it is mapped (or a page the disk cannot deliver) makes the
//    next load from the lost pages raise SIGBUS, which would kill the process. A process-wide
//    handler puts a page of zeros in place of the lost one and notes it, so the load goes on
//    and the caller learns from faulted() that what it read since the last check may be
//    wrong; it then drops the mapping and reads again with positioned reads, which report the
//    short file as an ordinary error. Faults outside our mappings go to whatever handler was
//    there before (AddressSanitizer's, or the default one).
//  - Every page touched counts towards the process's resident size, and the page cache hands
//    out pages in folios of up to 2 MiB, so a 1 KiB load can make 2 MiB resident. touch()
//    keeps count of the 2 MiB regions touched since the pages were last given back, and gives
//    them all back (MADV_DONTNEED) before a new one would exceed the budget. Giving pages back
//    only drops them from this process's page tables: the page cache keeps them.
//
// Not thread-safe: one thread reads through a mapping at a time.
class FileMapping {
 public:
  // Regions are 2 MiB: the largest folio the page cache maps at once.
  static constexpr unsigned kRegionShift = 21;
  // Mapped pages resident at most, in bytes.
  static constexpr std::uint64_t kResidentBudget = std::uint64_t{16} << 20;

  // Maps the first `length` bytes of the file open at `fd`, or nothing when the system
  // refuses (a length of 0, a file that is not mappable, no address space or guard slot left).
  [[nodiscard]] static std::optional<FileMapping> map(int fd, std::uint64_t length) noexcept;

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }

  // Notes that bytes [offset, offset + count) are about to be read; they must lie inside the
  // mapping. Gives every mapped page back first when they would exceed the budget.
  void touch(std::uint64_t offset, std::size_t count) noexcept {
    if (count == 0) return;
    const std::uint64_t first = offset >> kRegionShift;
    const std::uint64_t last = (offset + count - 1) >> kRegionShift;
    for (std::uint64_t region = first; region <= last; ++region) {
      if (!touched_[region]) note_region(region);
    }
  }

  // Whether a page of this mapping could not be read since it was mapped.
  [[nodiscard]] bool faulted() const noexcept;

  // How often the pages were given back so far.
  [[nodiscard]] std::size_t releases() const noexcept { return releases_; }

 private:
  static constexpr std::size_t kBudgetRegions = kResidentBudget >> kRegionShift;

  FileMapping(const std::uint8_t* data, std::uint64_t size, std::size_t guard_slot);
  void unmap() noexcept;
  void note_region(std::uint64_t region) noexcept;
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::size_t guard_slot_ = 0;
  std::vector<std::uint8_t> touched_;       // one flag per region
  std::vector<std::uint32_t> touched_list_;  // the regions marked in touched_
  std::size_t releases_ = 0;
};

}  // namespace dat
