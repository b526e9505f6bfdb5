#include "platform/cpu_brand.h"

#include <cstring>
#include <mutex>

// One file for every host: CPUID is an instruction, not a service of the system.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {
std::mutex g_seamMutex;
std::optional<CpuBrandBytes> g_fed;
}  // namespace

void FeedCpuBrandForTesting(std::optional<CpuBrandBytes> bytes) {
  std::lock_guard lock(g_seamMutex);
  g_fed = bytes;
}

CpuBrandBytes ReadCpuBrandBytes() {
  {
    std::lock_guard lock(g_seamMutex);
    if (g_fed) return *g_fed;
  }
  CpuBrandBytes bytes{};
#if defined(__x86_64__) || defined(__i386__)
  // GCC's __get_cpuid_max returns unsigned, clang's int: compare as unsigned either way.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return bytes;
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned registers[4] = {};
    __cpuid(0x80000002u + leaf, registers[0], registers[1], registers[2], registers[3]);
    std::memcpy(bytes.data() + leaf * 16, registers, sizeof registers);
  }
#endif
  return bytes;
}

}  // namespace platform
