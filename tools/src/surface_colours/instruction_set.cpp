#include "surface_colours/instruction_set.h"

#include <atomic>

namespace huemark {
namespace {

std::atomic<InstructionSet> cap{InstructionSet::Avx2};

InstructionSet processor_best() noexcept {
  // The compiler's check includes the operating system's support for the 32-byte registers.
  static const InstructionSet best = __builtin_cpu_supports("avx2") ? InstructionSet::Avx2 : InstructionSet::Sse2;
  return best;
}

}  // namespace

InstructionSet kernel_instruction_set() noexcept {
  const InstructionSet limit = cap.load(std::memory_order_relaxed);
  const InstructionSet best = processor_best();
  return static_cast<std::uint8_t>(limit) < static_cast<std::uint8_t>(best) ? limit : best;
}

void cap_kernel_instruction_set(InstructionSet new_cap) noexcept { cap.store(new_cap, std::memory_order_relaxed); }

}  // namespace huemark
