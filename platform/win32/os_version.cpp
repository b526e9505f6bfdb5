#include "platform/win32/windows_api.h"

#include "platform/os_version.h"

namespace platform {

namespace {

// Exported by ntdll but in no import library or header; it reports the real version, where
// GetVersionEx answers what the executable's manifest declares it was tested on.
using RtlGetNtVersionNumbersFunction = void(WINAPI*)(::DWORD* major, ::DWORD* minor, ::DWORD* build);
// The documented kernel-mode name, also exported by ntdll; the fallback where the first is
// missing.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW* info);

template <typename Function>
Function NtdllFunction(const char* name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

}  // namespace

OsVersion GetOsVersion() {
  if (auto numbers = NtdllFunction<RtlGetNtVersionNumbersFunction>("RtlGetNtVersionNumbers")) {
    ::DWORD major = 0, minor = 0, build = 0;
    numbers(&major, &minor, &build);
    // The top bits of the build flag a checked ("0xC") or free ("0xF") build of the system.
    return {static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor),
            static_cast<std::uint32_t>(build) & 0xFFFFu};
  }
  if (auto version = NtdllFunction<RtlGetVersionFunction>("RtlGetVersion")) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (version(&info) == 0) {
      return {static_cast<std::uint32_t>(info.dwMajorVersion), static_cast<std::uint32_t>(info.dwMinorVersion),
              static_cast<std::uint32_t>(info.dwBuildNumber) & 0xFFFFu};
    }
  }
  return {};
}

// The release-text parsing the Linux build uses for its kernel's version, kept so both
// builds offer the same functions.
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
