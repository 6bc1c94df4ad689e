#include "lib/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace dat {
namespace {

// The mappings the SIGBUS handler may repair, one slot each for the mapping's whole life.
//
// A slot's range is two words, so a reader could see one mapping's start with another's end
// while the slot is reused. The version makes that visible: it is odd while the range is being
// written, and moves on with every change; the handler takes a range only when it reads the
// same even version before and after it. A handler that interrupts the writing of a slot on
// its own thread sees an odd version and passes over the slot, which is right: a mapping is
// published before it is first read and withdrawn after it is last read.
struct GuardSlot {
  std::atomic<std::uint64_t> version{0};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> in_use{false};
};
constexpr std::size_t kGuardSlots = 64;
std::array<GuardSlot, kGuardSlots> guard_slots;

std::uintptr_t page_size = 4096;
struct sigaction previous_action {};

// Whether `address` lies in the mapping published in `slot`.
bool covers(const GuardSlot& slot, std::uintptr_t address) noexcept {
  const std::uint64_t before = slot.version.load(std::memory_order_acquire);
  if (before % 2 != 0) return false;
  const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
  const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
  if (slot.version.load(std::memory_order_acquire) != before) return false;
  return begin != 0 && address >= begin && address < end;
}

void publish(GuardSlot& slot, std::uintptr_t begin, std::uintptr_t end) noexcept {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  slot.begin.store(begin, std::memory_order_release);
  slot.end.store(end, std::memory_order_release);
  slot.version.fetch_add(1, std::memory_order_acq_rel);
}

// Hands the signal to the disposition that was there before ours, as if we had never been
// installed.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) {
      previous_action.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous_action.sa_handler == SIG_IGN) {
    return;
  } else if (previous_action.sa_handler != SIG_DFL) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action ends the process. Restore it and raise the signal again: it is blocked
  // while this handler runs, so it arrives as soon as the handler returns, and the process ends
  // by it as it would have. (A fault that is not ours would also fault again on return; a
  // signal sent with kill would not.)
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
  raise(SIGBUS);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a load from a page that is gone (BUS_ADRERR) inside a mapping of ours is repaired.
  if (info != nullptr && info->si_code == BUS_ADRERR) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : guard_slots) {
      if (!covers(slot, address)) continue;
      // A page of zeros where the lost page was: the load that faulted reads zeros and goes on.
      // mmap is not async-signal-safe by POSIX's list; on Linux it is a plain system call and
      // may be made from a handler, which is what this relies on.
      void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
      if (mmap(page, page_size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
        slot.faulted.store(true, std::memory_order_release);
        errno = saved_errno;
        return;
      }
      break;
    }
  }
  pass_on(signal, info, context);
  errno = saved_errno;
}

// Installs the handler once, the first time a file is mapped. False if that failed.
bool install_handler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (const long size = sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previous_action) == 0;
  });
  return installed;
}

std::optional<std::size_t> claim_slot(std::uintptr_t begin, std::uintptr_t end) noexcept {
  for (std::size_t i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (guard_slots[i].in_use.compare_exchange_strong(expected, true)) {
      guard_slots[i].faulted.store(false, std::memory_order_release);
      publish(guard_slots[i], begin, end);
      return i;
    }
  }
  return std::nullopt;
}

void free_slot(std::size_t i) noexcept {
  publish(guard_slots[i], 0, 0);
  guard_slots[i].in_use.store(false, std::memory_order_release);
}

}  // namespace

std::optional<FileMapping> FileMapping::map(int fd, std::uint64_t length) noexcept {
  // Beyond 2^48 bytes nothing maps anyway.
  if (length == 0 || length > (std::uint64_t{1} << 48) || !install_handler()) return std::nullopt;
  void* data = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::optional<std::size_t> slot = claim_slot(begin, begin + static_cast<std::uintptr_t>(length));
  if (!slot) {
    munmap(data, static_cast<std::size_t>(length));
    return std::nullopt;
  }
  return FileMapping(static_cast<const std::uint8_t*>(data), length, *slot);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), guard_slot_(other.guard_slot_) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_slot_ = other.guard_slot_;
  }
  return *this;
}

FileMapping::~FileMapping() { unmap(); }

void FileMapping::unmap() noexcept {
  if (data_ == nullptr) return;
  free_slot(guard_slot_);
  munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
  data_ = nullptr;
}

bool FileMapping::faulted() const noexcept {
  return data_ != nullptr && guard_slots[guard_slot_].faulted.load(std::memory_order_acquire);
}

}  // namespace dat
