#include "platform/win32/windows_api.h"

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

}  // namespace

fs::path PrefixRoot() { return {}; }

void UsePrefix(const fs::path&) {}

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

}  // namespace platform
