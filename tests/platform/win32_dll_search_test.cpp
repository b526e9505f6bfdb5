// The system DLLs come from System32 only, whatever lies beside the program. This program's
// folder holds copies of a planted DLL (tests/windows/planted_dll.c, which leaves
// "<its path>.planted" when loaded) named orvo-planted.dll, dbghelp.dll, iphlpapi.dll and
// winhttp.dll, and Wine looks for the last three native first (WINEDLLOVERRIDES), as Windows
// looks for any DLL that is not a KnownDLL: the program's folder first.
#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "platform/win32/system_library.h"

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  std::wstring folder(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
  return folder.substr(0, folder.rfind(L'\\') + 1);
}

std::wstring Marker(const wchar_t* dll) { return OwnFolder() + dll + L".planted"; }

bool Planted(const wchar_t* dll) { return ::GetFileAttributesW(Marker(dll).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH];
  return platform::WideToUtf8(std::wstring(path, ::GetModuleFileNameW(module, path, MAX_PATH)));
}

bool InSystemFolder(HMODULE module) {
  wchar_t folder[MAX_PATH];
  const std::wstring prefix = std::wstring(folder, ::GetSystemDirectoryW(folder, MAX_PATH)) + L"\\";
  wchar_t path[MAX_PATH];
  const std::wstring file(path, ::GetModuleFileNameW(module, path, MAX_PATH));
  return file.size() > prefix.size() && ::CompareStringOrdinal(file.c_str(), static_cast<int>(prefix.size()),
                                                               prefix.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// One test, in this order: the process-wide restriction comes last, and what is checked
// before it must hold without it.
TEST(Win32DllSearch, SystemDllsComeFromSystem32Only) {
  for (const wchar_t* dll : {L"orvo-planted.dll", L"dbghelp.dll", L"iphlpapi.dll", L"winhttp.dll"}) {
    ::DeleteFileW(Marker(dll).c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((OwnFolder() + dll).c_str()))
        << "no planted " << platform::WideToUtf8(dll) << " beside the program";
  }

  // A delay-imported function: the helper loads its DLL through LoadSystemLibrary.
  ASSERT_EQ(nullptr, ::GetModuleHandleW(L"winhttp.dll")) << "loaded before the test";
  EXPECT_TRUE(::WinHttpCheckPlatform());
  const HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  ASSERT_NE(nullptr, winhttp);
  EXPECT_TRUE(InSystemFolder(winhttp)) << ModulePath(winhttp);
  EXPECT_FALSE(Planted(L"winhttp.dll"));

  ASSERT_EQ(nullptr, ::GetModuleHandleW(L"dbghelp.dll")) << "loaded before the test";
  const HMODULE dbghelp = platform::LoadSystemLibrary(L"dbghelp.dll");
  ASSERT_NE(nullptr, dbghelp);
  EXPECT_TRUE(InSystemFolder(dbghelp)) << ModulePath(dbghelp);
  EXPECT_FALSE(Planted(L"dbghelp.dll"));
  EXPECT_EQ(nullptr, platform::LoadSystemLibrary(L"orvo-planted.dll")) << "found outside System32";
  EXPECT_FALSE(Planted(L"orvo-planted.dll"));
  for (const wchar_t* path : {L"..\\orvo-planted.dll", L"dll-search/orvo-planted.dll", L"Z:orvo-planted.dll"}) {
    EXPECT_EQ(nullptr, platform::LoadSystemLibrary(path)) << platform::WideToUtf8(path);
    EXPECT_EQ(static_cast<::DWORD>(ERROR_INVALID_PARAMETER), ::GetLastError()) << platform::WideToUtf8(path);
  }

  // The default search, which a bare name gets until the search is restricted, starts here.
  const HMODULE planted = ::LoadLibraryW(L"orvo-planted.dll");
  ASSERT_NE(nullptr, planted) << "the program's folder was not searched: the test shows nothing";
  EXPECT_TRUE(Planted(L"orvo-planted.dll"));
  ::FreeLibrary(planted);
  ::DeleteFileW(Marker(L"orvo-planted.dll").c_str());

  // Restricted: a bare name finds System32 only.
  ASSERT_TRUE(platform::RestrictDllSearch());
  EXPECT_EQ(nullptr, ::LoadLibraryW(L"orvo-planted.dll"));
  EXPECT_FALSE(Planted(L"orvo-planted.dll"));
  ASSERT_EQ(nullptr, ::GetModuleHandleW(L"iphlpapi.dll")) << "loaded before the test";
  const HMODULE helper = ::LoadLibraryW(L"iphlpapi.dll");
  ASSERT_NE(nullptr, helper);
  EXPECT_TRUE(InSystemFolder(helper)) << ModulePath(helper);
  EXPECT_FALSE(Planted(L"iphlpapi.dll"));
}

}  // namespace
