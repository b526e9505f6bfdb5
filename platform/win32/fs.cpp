#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/prefix.h"

namespace platform {

namespace {

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The system functions take NUL-terminated names: a name with a NUL inside would name
// another file, so it is refused.
bool ToName(std::wstring_view path, std::wstring& name) {
  if (path.find(L'\0') != std::wstring_view::npos) return Fail(win::kErrorInvalidName);
  if (path.empty()) return Fail(win::kErrorPathNotFound);
  name.assign(path);
  return true;
}

std::wstring WithoutTrailingSeparators(std::wstring_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return std::wstring(path);
}

// "C:" names the current folder of drive C, not its root.
std::wstring AsFolderName(std::wstring path) {
  if (!path.empty() && path.back() == L':') path.push_back(L'\\');
  return path;
}

bool IsDirectory(::DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Runs `step`, keeping the last error that was set before it.
template <typename Step>
void KeepingLastError(Step step) {
  const ::DWORD error = ::GetLastError();
  step();
  ::SetLastError(error);
}

// An open folder that cannot be renamed or deleted while it is held (no FILE_SHARE_DELETE),
// so it cannot be swapped for a link while its entries are removed.
class PinnedFolder {
 public:
  explicit PinnedFolder(const std::wstring& path)
      : handle_(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}
  ~PinnedFolder() { Release(); }
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;

  // Open, and a real folder rather than a link to one.
  bool IsPlainFolder() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return handle_ != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle_, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  }
  void Release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct Entry {
  std::wstring name;
  ::DWORD attributes;
};

// The entries of a folder, "." and ".." left out. False (last error set) when it cannot be
// listed.
bool ListEntries(const std::wstring& folder, std::vector<Entry>& entries) {
  WIN32_FIND_DATAW data{};
  FindHandle find(::FindFirstFileW((folder + L"*").c_str(), &data));
  if (find.get() == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({std::wstring(name), data.dwFileAttributes});
  } while (::FindNextFileW(find.get(), &data));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes one entry that is not a plain folder: a file, or a link of any kind, never
// followed. A link to a folder goes at once, as an emptied subfolder does.
bool RemoveEntry(const std::wstring& path, ::DWORD attributes, bool moveOnReboot) {
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ::RemoveDirectoryW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(win::kErrorAccessDenied);
  if (moveOnReboot) return DeleteFileAtReboot(path);
  return ::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Empties `folder` (ending with a backslash), which the caller holds pinned. When anything
// failed, the last error is that of the last failure, whatever succeeded after it.
bool ClearFolder(const std::wstring& folder, bool moveOnReboot, std::vector<std::wstring>& failed) {
  std::vector<Entry> entries;
  if (!ListEntries(folder, entries)) return false;
  bool result = true;
  ::DWORD lastFailure = ERROR_SUCCESS;
  const auto fail = [&](const std::wstring* path) {
    result = false;
    lastFailure = ::GetLastError();
    if (path != nullptr) failed.push_back(*path);
  };
  for (const auto& entry : entries) {
    const std::wstring path = folder + entry.name;
    ::DWORD attributes = entry.attributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      PinnedFolder sub(path);
      if (sub.IsPlainFolder()) {
        if (!ClearFolder(path + L"\\", moveOnReboot, failed)) fail(nullptr);
        sub.Release();
        KeepingLastError([&] { ::RemoveDirectoryW(path.c_str()); });  // a failure is not recorded
        continue;
      }
      // Gone, or swapped for something else since it was listed: judged as it is now.
      const ::DWORD openError = ::GetLastError();
      attributes = ::GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        ::SetLastError(openError);  // a folder that cannot be opened; not listed
        fail(nullptr);
        continue;
      }
    }
    if (!RemoveEntry(path, attributes, moveOnReboot)) fail(&path);
  }
  if (!result) ::SetLastError(lastFailure);
  return result;
}

}  // namespace

std::optional<FileAttributes> GetFileAttributes(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileAttributes a;
  a.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  a.reparsePoint = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  a.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  a.size = a.directory ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  return a;
}

bool SetReadOnly(std::wstring_view path, bool readOnly) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  ::DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  // SetFileAttributesW takes FILE_ATTRIBUTE_NORMAL, not 0, for "no attributes".
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(name.c_str(), attributes) != FALSE;
}

bool CreateDirectory(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  return ::CreateDirectoryW(name.c_str(), nullptr) != FALSE;
}

bool CreateDirectoryTree(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  // Up to the deepest level that exists, then down again creating each missing one.
  std::vector<std::wstring> missing;
  std::wstring level = AsFolderName(WithoutTrailingSeparators(name));
  while (!level.empty()) {
    const ::DWORD attributes = ::GetFileAttributesW(level.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!IsDirectory(attributes)) return Fail(win::kErrorAlreadyExists);
      break;
    }
    const ::DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    missing.push_back(level);
    const std::size_t separator = level.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator == 0) break;
    level = AsFolderName(WithoutTrailingSeparators(std::wstring_view(level).substr(0, separator)));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::CreateDirectoryW(it->c_str(), nullptr)) continue;
    // Made by someone else meanwhile is as good.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (!IsDirectory(::GetFileAttributesW(it->c_str()))) return Fail(win::kErrorAlreadyExists);
  }
  return true;
}

bool RemoveDirectory(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  return ::RemoveDirectoryW(name.c_str()) != FALSE;
}

bool DeleteFile(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  return ::DeleteFileW(name.c_str()) != FALSE;
}

bool MoveFile(std::wstring_view from, std::wstring_view to) {
  std::wstring source;
  std::wstring target;
  if (!ToName(from, source) || !ToName(to, target)) return false;
  return ::MoveFileW(source.c_str(), target.c_str()) != FALSE;
}

bool DeleteFileAtReboot(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  // MoveFileExW queues any name; a missing file is reported now, as the Linux side does.
  if (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  return ::MoveFileExW(name.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool DeleteTree(std::wstring_view folder, std::vector<std::wstring>& failed, bool moveOnReboot) {
  std::wstring name;
  if (!ToName(folder, name)) return false;
  const std::wstring windowsFolder = WithoutTrailingSeparators(name);
  const std::wstring top = AsFolderName(windowsFolder);
  const bool driveRoot = IsDriveEntry(std::filesystem::path(top));
  const ::DWORD attributes = ::GetFileAttributesW(top.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(win::kErrorDirectory);
  // A folder that is itself a link only loses the link; a drive root is entered as it is.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !driveRoot) {
    return ::RemoveDirectoryW(top.c_str()) != FALSE;
  }
  PinnedFolder pinned(top);
  if (!driveRoot && !pinned.IsPlainFolder()) {
    if (::GetLastError() == ERROR_SUCCESS) SetLastError(win::kErrorAccessDenied);
    return false;
  }
  const bool result = ClearFolder(windowsFolder + L"\\", moveOnReboot, failed);
  pinned.Release();
  if (!driveRoot) KeepingLastError([&] { ::RemoveDirectoryW(top.c_str()); });  // not recorded
  return result;
}

std::optional<std::wstring> CreateUniqueTempFile(std::wstring_view folder, std::wstring_view prefix) {
  std::wstring base;
  std::wstring start(prefix.substr(0, 3));
  if (!ToName(folder, base) || start.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (!IsSeparator(base.back())) base.push_back(L'\\');
  // A missing folder is a missing path, as on the Linux side (GetTempFileNameW itself would
  // say ERROR_DIRECTORY, which stays for a name that is not a folder).
  const ::DWORD attributes = ::GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(win::kErrorPathNotFound);
    return std::nullopt;
  }
  if (!IsDirectory(attributes)) {
    SetLastError(win::kErrorDirectory);
    return std::nullopt;
  }
  wchar_t path[MAX_PATH] = {};
  if (::GetTempFileNameW(base.c_str(), start.c_str(), 0, path) == 0) return std::nullopt;
  return std::wstring(path);
}

std::wstring GetCurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const ::DWORD length = ::GetCurrentDirectoryW(static_cast<::DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

bool SetCurrentDirectory(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return false;
  return ::SetCurrentDirectoryW(name.c_str()) != FALSE;
}

std::wstring GetFullPathName(std::wstring_view path) {
  std::wstring name;
  if (!ToName(path, name)) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const ::DWORD length =
        ::GetFullPathNameW(name.c_str(), static_cast<::DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

}  // namespace platform
