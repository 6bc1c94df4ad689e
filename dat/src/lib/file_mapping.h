#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "utils/bytes.h"

namespace dat {

// A read-only mapping of a whole regular file, made once and never changed by reading: every
// byte comes through bytes(), which knows the length the file had when it was mapped.
//
// The page tables are filled when the file is mapped (MAP_POPULATE), so reading a chain that
// jumps about the archive costs loads, not a page fault per block. The pages are the page
// cache's: they do not count towards the process's own (anonymous) memory.
//
// A file that shrinks while it is mapped (or a page the disk cannot deliver) would make the
// next load from a lost page raise SIGBUS and kill the process. A process-wide handler puts a
// page of zeros in place of the lost one and records the fault against this mapping, so the
// load goes on; whoever read since the last look at faulted() must not trust those bytes and
// reads them again another way. Any other SIGBUS (an address outside our mappings, a signal
// sent with kill) goes to the disposition that was there before.
class FileMapping {
 public:
  // Maps the first `length` bytes of the file open at `fd`, or nothing when the system refuses
  // (a length of 0, a file that cannot be mapped, an address-space limit, no guard slot left).
  [[nodiscard]] static std::optional<FileMapping> map(int fd, std::uint64_t length) noexcept;

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  // The `count` bytes at `offset`, or nothing when they do not all lie inside the mapping.
  [[nodiscard]] std::optional<ByteView> bytes(std::uint64_t offset, std::uint64_t count) const noexcept {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    return ByteView(data_ + offset, static_cast<std::size_t>(count));
  }

  // Whether a page of this mapping could not be read since it was mapped.
  [[nodiscard]] bool faulted() const noexcept;

 private:
  FileMapping(const std::uint8_t* data, std::uint64_t size, std::size_t guard_slot) noexcept
      : data_(data), size_(size), guard_slot_(guard_slot) {}
  void unmap() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::size_t guard_slot_ = 0;
};

}  // namespace dat
