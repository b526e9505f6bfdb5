#pragma once
// The processor brand registers: CPUID leaves 0x80000002..0x80000004, EAX, EBX, ECX and EDX
// of each in that order, 48 bytes. All zero when the processor has no such leaves.
//
// Seam: tests feed the 48 bytes.
#include <array>
#include <optional>

namespace platform {

using CpuBrandBytes = std::array<char, 48>;

CpuBrandBytes ReadCpuBrandBytes();

// While set, ReadCpuBrandBytes returns these bytes; nullopt restores the processor.
void FeedCpuBrandForTesting(std::optional<CpuBrandBytes> bytes);

}  // namespace platform
