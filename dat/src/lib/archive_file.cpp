/*
 * Owns a read-only POSIX descriptor, moved but never copied and closed once by whichever object
 * still holds it. open returns without waiting on FIFOs, then restores blocking reads and records
 * whether the file is regular. seek and read_some serve sequential reads until the buffer fills or
 * the file ends. read_exact_at fills scatter buffers through repeated preadv calls, advancing the
 * iovec entries as data arrives.
 */
#include "lib/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace dat {

std::expected<ArchiveFile, IoError> ArchiveFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, forever.
  int fd;
  // open may be interrupted by a signal before it completes, so it is retried until it succeeds or
  // fails for another reason.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // Wrapping the descriptor first lets the destructor close it on any of the error returns below.
  ArchiveFile file(fd, false);
  // Reads of a device then wait for data as reads normally do.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  // Only regular files may be mapped; regular() reports this flag.
  file.regular_ = S_ISREG(st.st_mode);
  return file;
}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    // The self-move check keeps the descriptor from being closed and then adopted again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    regular_ = other.regular_;
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> ArchiveFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

ArchiveFile::PartialRead ArchiveFile::read_some(std::span<std::uint8_t> out) {
  PartialRead result;
  // An interrupted read retries without moving the count. A read of 0 bytes is the end of the
  // file, and the loop stops with what it has.
  while (result.count < out.size()) {
    const ssize_t got = ::read(fd_, out.data() + result.count, out.size() - result.count);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes already read stay counted, so the caller learns both the count and the error.
      result.failure = IoError::from_errno(errno);
      break;
    }
    if (got == 0) break;
    result.count += static_cast<std::size_t>(got);
  }
  return result;
}

std::expected<std::uint64_t, IoError> ArchiveFile::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Drops the first `count` bytes of `parts`, and the buffers that then want nothing.
void consume(std::span<iovec>& parts, std::size_t count) noexcept {
  // With lengths {4, 0, 6} and count 7, the loop drops 4 (leaving 3) and then the empty entry. The
  // last entry then starts 3 bytes later with length 3.
  while (!parts.empty() && count >= parts.front().iov_len) {
    count -= parts.front().iov_len;
    parts = parts.subspan(1);
  }
  if (count > 0) {
    parts.front().iov_base = static_cast<std::uint8_t*>(parts.front().iov_base) + count;
    parts.front().iov_len -= count;
  }
  while (!parts.empty() && parts.front().iov_len == 0) parts = parts.subspan(1);
}

// One preadv of as many of `parts` as it takes at once.
ssize_t preadv_some(int fd, std::span<iovec> parts, std::uint64_t offset) noexcept {
  // preadv takes at most IOV_MAX buffers per call; the rest are picked up on the next pass of the
  // caller's loop.
  const int count = static_cast<int>(std::min<std::size_t>(parts.size(), IOV_MAX));
  return ::preadv(fd, parts.data(), count, static_cast<off_t>(offset));
}

}  // namespace

std::expected<void, IoError> ArchiveFile::read_exact_at(std::uint64_t offset, std::span<iovec> parts) const {
  consume(parts, 0);  // skip buffers that want nothing, so the loop below only sees real work
  while (!parts.empty()) {
    // An offset past what off_t can hold would turn negative, so it is reported as the end of the
    // file.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
      return std::unexpected(IoError::unexpected_eof(IoError::kFillWholeBuffer));
    }
    const ssize_t got = preadv_some(fd_, parts, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) return std::unexpected(IoError::unexpected_eof(IoError::kFillWholeBuffer));
    offset += static_cast<std::uint64_t>(got);
    // The iovec entries are changed in place, which is why the caller's buffers end up advanced.
    consume(parts, static_cast<std::size_t>(got));
  }
  return {};
}

std::expected<void, IoError> ArchiveFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  iovec part{out.data(), out.size()};
  return read_exact_at(offset, std::span<iovec>(&part, 1));
}

}  // namespace dat
