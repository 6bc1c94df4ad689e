#include "lib/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace dat {
namespace {

// The mappings the SIGBUS handler may repair. A slot is claimed for a mapping's whole life;
// the handler only reads them, so it needs no lock.
struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> in_use{false};
};
constexpr std::size_t kGuardSlots = 64;
std::array<GuardSlot, kGuardSlots> guard_slots;

std::uintptr_t page_size = 4096;
struct sigaction previous_action {};

// Hands a fault that is not ours to the handler that was installed before ours.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) {
      previous_action.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action (or an ignored fault, which would only fault again): restore it and
  // return, so that the load faults once more and the process ends as it would have.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : guard_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
    // A page of zeros where the lost page was: the load that faulted reads zeros and goes on.
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (mmap(page, page_size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      slot.faulted.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  pass_on(signal, info, context);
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

std::optional<std::size_t> claim_slot(std::uintptr_t begin, std::uintptr_t end) {
  for (std::size_t i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (guard_slots[i].in_use.compare_exchange_strong(expected, true)) {
      guard_slots[i].faulted.store(false);
      guard_slots[i].end.store(end, std::memory_order_release);
      guard_slots[i].begin.store(begin, std::memory_order_release);
      return i;
    }
  }
  return std::nullopt;
}

void free_slot(std::size_t i) {
  guard_slots[i].begin.store(0, std::memory_order_release);
  guard_slots[i].end.store(0, std::memory_order_release);
  guard_slots[i].in_use.store(false);
}

}  // namespace

std::optional<FileMapping> FileMapping::map(int fd, std::uint64_t length) noexcept {
  // Beyond 2^48 bytes nothing maps anyway; the bound keeps region numbers in 32 bits.
  if (length == 0 || length > (std::uint64_t{1} << 48) || !install_handler()) return std::nullopt;
  void* data = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::optional<std::size_t> slot = claim_slot(begin, begin + static_cast<std::uintptr_t>(length));
  if (!slot) {
    munmap(data, static_cast<std::size_t>(length));
    return std::nullopt;
  }
  return FileMapping(static_cast<const std::uint8_t*>(data), length, *slot);
}

FileMapping::FileMapping(const std::uint8_t* data, std::uint64_t size, std::size_t guard_slot)
    : data_(data),
      size_(size),
      guard_slot_(guard_slot),
      touched_(static_cast<std::size_t>(((size - 1) >> kRegionShift) + 1)) {
  touched_list_.reserve(kBudgetRegions);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_slot_(other.guard_slot_),
      touched_(std::move(other.touched_)),
      touched_list_(std::move(other.touched_list_)),
      releases_(other.releases_) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_slot_ = other.guard_slot_;
    touched_ = std::move(other.touched_);
    touched_list_ = std::move(other.touched_list_);
    releases_ = other.releases_;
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

bool FileMapping::faulted() const noexcept { return guard_slots[guard_slot_].faulted.load(std::memory_order_acquire); }

void FileMapping::note_region(std::uint64_t region) noexcept {
  if (touched_list_.size() == kBudgetRegions) release();
  touched_[region] = 1;
  touched_list_.push_back(static_cast<std::uint32_t>(region));
}

void FileMapping::release() noexcept {
  // One call for the whole mapping: cheaper than one per region, and pages of regions not
  // marked (none should be) go too.
  madvise(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_), MADV_DONTNEED);
  for (const std::uint32_t region : touched_list_) touched_[region] = 0;
  touched_list_.clear();
  ++releases_;
}

}  // namespace dat
