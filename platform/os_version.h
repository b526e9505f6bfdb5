#pragma once
// The operating system's version numbers (RtlGetNtVersionNumbers).
//
// Linux: the kernel's release from uname, "major.minor.patch..." (e.g. "6.1.0-18-amd64"
// gives 6, 1, 0): each number is the run of decimal digits in its place, 0 where the
// release has none. The build keeps its low 16 bits, as the Windows build clears the flag
// bits above them.
#include <cstdint>
#include <string_view>

namespace platform {

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

OsVersion GetOsVersion();
// The parsing above, for a given release text.
OsVersion ParseKernelRelease(std::string_view release);

}  // namespace platform
