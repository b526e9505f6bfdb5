#include "platform/win32/system_library.h"

#include <delayimp.h>

#include <cstddef>

namespace platform {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(::DWORD);

// Present from Windows 8, and in Windows 7 with KB2533623; LOAD_LIBRARY_SEARCH_SYSTEM32
// works exactly where it is.
SetDefaultDllDirectoriesFunction FindSetDefaultDllDirectories() {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
}

// The delay-load helper asks this first for every delay-imported DLL.
FARPROC WINAPI DelayLoadNotify(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  wchar_t name[MAX_PATH];
  std::size_t length = 0;
  for (; info->szDll[length] != '\0' && length + 1 < MAX_PATH; ++length) {
    name[length] = static_cast<wchar_t>(static_cast<unsigned char>(info->szDll[length]));
  }
  name[length] = L'\0';
  HMODULE module = LoadSystemLibrary(name);
  // Returning nothing would make the helper try LoadLibraryA with the bare name, which
  // where the search cannot be restricted starts in the program's folder. This module has
  // none of the DLL's functions, so the call fails as it would for a missing DLL.
  if (module == nullptr) module = ::GetModuleHandleW(nullptr);
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(module));
}

}  // namespace

bool RestrictDllSearch() {
  // Also without SetDefaultDllDirectories: the current folder is no longer searched.
  ::SetDllDirectoryW(L"");
  SetDefaultDllDirectoriesFunction setDefault = FindSetDefaultDllDirectories();
  return setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/' || *c == L':') {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  if (FindSetDefaultDllDirectories() != nullptr) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  // The full path; the altered search makes the DLL's own dependencies come from System32
  // too rather than from the program's folder.
  wchar_t path[MAX_PATH];
  const UINT folder = ::GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return nullptr;
  UINT length = folder;
  if (path[length - 1] != L'\\') path[length++] = L'\\';
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    if (length + 1 >= MAX_PATH) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    path[length++] = *c;
  }
  path[length] = L'\0';
  return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace platform

// Every delay-imported DLL goes through DelayLoadNotify; defined here, the run-time
// library's empty default is not linked.
PfnDliHook __pfnDliNotifyHook2 = platform::DelayLoadNotify;  // declared extern "C" by <delayimp.h>
