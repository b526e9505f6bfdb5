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

}  // namespace platform
