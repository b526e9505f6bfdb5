#include "platform/win32/windows_api.h"

#include <shlobj.h>

#include <system_error>
#include <vector>

#include "platform/prefix.h"

namespace fs = std::filesystem;

// On Windows the program runs on the machine itself, not in an emulated one: there is no
// prefix folder (PrefixRoot is the empty path and UsePrefix does nothing), the drive table
// belongs to the system (MapDrive does nothing; a program must not redefine drive letters),
// and Windows-form paths are the system's own paths, so ResolvePath and ToWindowsPath only
// change the type. What a drive entry protects on Linux, a drive root is here: IsDriveEntry
// is true for "X:\".

namespace platform {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithTrailingBackslash(std::wstring path) {
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(L'\\');
  return path;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const ::DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring path = WithTrailingBackslash(std::wstring(buffer, length));
  // GetTempPathW names the folder without checking that it is there.
  ::CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  return WithTrailingBackslash(buffer);
}

}  // namespace

fs::path PrefixRoot() { return {}; }

void UsePrefix(const fs::path&) {}

std::wstring GetKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Temp: return TempFolder();
    case KnownFolder::LocalAppData: return ShellFolder(CSIDL_LOCAL_APPDATA);
    case KnownFolder::RoamingAppData: return ShellFolder(CSIDL_APPDATA);
    case KnownFolder::Desktop: return ShellFolder(CSIDL_DESKTOPDIRECTORY);
  }
  return TempFolder();
}

std::optional<fs::path> ResolvePath(std::wstring_view windowsPath, DWORD* error) {
  if (windowsPath.empty()) {
    if (error != nullptr) *error = win::kErrorPathNotFound;
    return std::nullopt;
  }
  return fs::path(windowsPath);
}

bool IsDriveEntry(const fs::path& hostPath) {
  std::wstring_view path = hostPath.native();
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  const bool letter = path.size() >= 2 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                           (path[0] >= L'a' && path[0] <= L'z'));
  return letter && path[1] == L':' && (path.size() == 2 || (path.size() == 3 && IsSeparator(path[2])));
}

std::wstring ToWindowsPath(const fs::path& hostPath) {
  fs::path path = hostPath;
  return path.make_preferred().wstring();
}

void MapDrive(wchar_t, const fs::path&) {}

std::wstring GetModuleFileName() {
  // Long paths are allowed, so the buffer grows until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const ::DWORD size = static_cast<::DWORD>(buffer.size());
    const ::DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
