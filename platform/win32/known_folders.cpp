/*
 * Maps each KnownFolder to a path that ends in a separator, asking the system for it and creating
 * the folder when missing; any failure gives an empty string.
 */
#include "platform/win32/windows_api.h"

#include <shlobj.h>

#include "platform/known_folders.h"

namespace platform {

namespace {

std::wstring WithTrailingBackslash(std::wstring path) {
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  return path;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const ::DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the size the path would need, so a path too long for the buffer
  // also yields empty.
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring path = WithTrailingBackslash(std::wstring(buffer, length));
  // GetTempPathW names the folder without checking that it is there.
  ::CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE makes the shell create the folder if it does not exist.
  if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  return WithTrailingBackslash(buffer);
}

}  // namespace

std::wstring GetKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Temp: return TempFolder();
    case KnownFolder::LocalAppData: return ShellFolder(CSIDL_LOCAL_APPDATA);
    case KnownFolder::RoamingAppData: return ShellFolder(CSIDL_APPDATA);
    case KnownFolder::Desktop: return ShellFolder(CSIDL_DESKTOPDIRECTORY);
  }
  // A value outside the switch falls back to the temp folder.
  return TempFolder();
}

}  // namespace platform
