// The Linux kernel's release text as a version; portable, so both builds offer it.
#include "platform/os_version.h"

namespace platform {

OsVersion ParseKernelRelease(std::string_view release) {
  std::uint32_t numbers[3] = {};
  std::size_t at = 0;
  for (std::uint32_t& number : numbers) {
    std::uint64_t value = 0;
    bool any = false;
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(release[at] - '0');
      if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
      any = true;
      ++at;
    }
    if (!any) break;
    number = static_cast<std::uint32_t>(value);
    if (at >= release.size() || release[at] != '.') break;
    ++at;
  }
  return {numbers[0], numbers[1], numbers[2] & 0xFFFFu};
}

}  // namespace platform
