#pragma once

// Which vector instructions the colour kernels use: SSE2, which every x86-64 processor has, or
// AVX2 where the processor has it. The kernels ask before each image; tests cap the choice to
// run the SSE2 kernels on any machine.

#include <cstdint>

namespace huemark {

enum class InstructionSet : std::uint8_t { Sse2, Avx2 };

// The widest set the processor runs, no wider than the cap.
[[nodiscard]] InstructionSet kernel_instruction_set() noexcept;

// Caps the set the kernels use from now on, for every thread: Sse2 forces the SSE2 kernels,
// Avx2 (the default) lets the processor decide.
void cap_kernel_instruction_set(InstructionSet cap) noexcept;

}  // namespace huemark
