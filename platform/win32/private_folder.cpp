#include "platform/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/private_folder.h"

namespace platform {

namespace {

// Administrators own it; Administrators and SYSTEM have full control, users may read and
// list; nothing is inherited from the parent (a drive root gives every user Modify).
constexpr wchar_t kPrivateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }


// The folder itself, not what a reparse point there leads to. Others may not delete or
// rename it while it is held.
HANDLE OpenFolderEntry(const std::wstring& path, bool own) {
  const ::DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE |
                         (own ? WRITE_DAC | WRITE_OWNER : 0);
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool MakePrivate(HANDLE folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  ::DWORD status = ERROR_INVALID_SECURITY_DESCR;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
      ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    status = ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  return status == ERROR_SUCCESS || Fail(status);
}

// Removes the entry at `path` itself: a reparse point as a reparse point.
bool RemoveEntry(const std::wstring& path) {
  const ::DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const ::DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || Fail(error);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Fail(win::kErrorAccessDenied);
    return ::RemoveDirectoryW(path.c_str()) != FALSE;
  }
  return ::DeleteFileW(path.c_str()) != FALSE;
}

// Opens (creating when missing) one level. Own levels replace a reparse point by a folder;
// a level above the installer's is never entered through one.
HANDLE OpenLevel(const std::wstring& path, bool own) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE handle = OpenFolderEntry(path, own);
    if (handle == INVALID_HANDLE_VALUE) {
      const ::DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return INVALID_HANDLE_VALUE;
      }
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
      ::CloseHandle(handle);
      return INVALID_HANDLE_VALUE;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(handle);
      if (!own) return Fail(win::kErrorCantResolveFilename), INVALID_HANDLE_VALUE;
      if (!RemoveEntry(path)) return INVALID_HANDLE_VALUE;
      continue;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::CloseHandle(handle);
      return Fail(win::kErrorDirectory), INVALID_HANDLE_VALUE;
    }
    return handle;
  }
  return Fail(win::kErrorAccessDenied), INVALID_HANDLE_VALUE;
}

// A file handle that others may read through but not write, rename or delete.
HANDLE OpenFileEntry(const std::wstring& path, ::DWORD access, ::DWORD creation) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::Open(std::wstring_view root, std::wstring_view below) {
  auto levels = SplitLevels(root, below);
  if (!levels) return std::nullopt;
  const std::vector<std::wstring>& parts = levels->parts;
  const std::size_t firstOwn = levels->firstOwn;
  std::wstring path{levels->drive, L':', L'\\'};
  HANDLE current = INVALID_HANDLE_VALUE;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool own = i >= firstOwn;
    path += parts[i];
    HANDLE next = OpenLevel(path, own);
    if (next == INVALID_HANDLE_VALUE || (own && !MakePrivate(next))) {
      const ::DWORD error = ::GetLastError();
      if (next != INVALID_HANDLE_VALUE) ::CloseHandle(next);
      if (current != INVALID_HANDLE_VALUE) ::CloseHandle(current);
      SetLastError(error);
      return std::nullopt;
    }
    if (current != INVALID_HANDLE_VALUE) ::CloseHandle(current);
    current = next;
    path += L"\\";
  }
  if (current == INVALID_HANDLE_VALUE) {
    SetLastError(win::kErrorInvalidName);  // a drive root alone is nobody's own folder
    return std::nullopt;
  }
  return PrivateFolder(reinterpret_cast<std::intptr_t>(current), path);
}

void PrivateFolder::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

bool PrivateFolder::Contains(std::wstring_view name) const {
  return IsPlainName(name) && ::GetFileAttributesW((path_ + std::wstring(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PrivateFolder::Remove(std::wstring_view name) const {
  if (!IsPlainName(name)) return Fail(win::kErrorInvalidName);
  return RemoveEntry(path_ + std::wstring(name));
}

bool PrivateFolder::RemoveTree(std::wstring_view name, std::vector<std::wstring>& failed) const {
  if (!IsPlainName(name)) return Fail(win::kErrorInvalidName);
  const std::wstring path = path_ + std::wstring(name);
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // DeleteTree removes a reparse point as itself and enters none.
  return DeleteTree(path, failed, false);
}

std::optional<File> PrivateFolder::CreateNewFile(std::wstring_view name) const {
  if (!Remove(name)) return std::nullopt;
  HANDLE handle = OpenFileEntry(path_ + std::wstring(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  SetLastError(0);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<File> PrivateFolder::OpenTrusted(std::wstring_view name) const {
  return OpenOwnFile(name, GENERIC_READ);
}

std::optional<File> PrivateFolder::OpenTrustedToAppend(std::wstring_view name) const {
  auto file = OpenOwnFile(name, GENERIC_READ | GENERIC_WRITE);
  LARGE_INTEGER zero{};
  if (file && !::SetFilePointerEx(AsHandle(file->NativeHandle()), zero, nullptr, FILE_END)) return std::nullopt;
  return file;
}

std::optional<File> PrivateFolder::OpenOwnFile(std::wstring_view name, std::uint32_t access) const {
  if (!IsPlainName(name)) {
    SetLastError(win::kErrorInvalidName);
    return std::nullopt;
  }
  HANDLE handle = OpenFileEntry(path_ + std::wstring(name), static_cast<::DWORD>(access), OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const ::DWORD error = ::GetLastError();
    // Open for writing elsewhere (a sharing violation), or not a file: not to be trusted.
    SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? win::kErrorFileNotFound
                                                                                : win::kErrorAccessDenied);
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool trusted = ::GetFileInformationByHandle(handle, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                       info.nNumberOfLinks == 1 && ::GetFileType(handle) == FILE_TYPE_DISK;
  if (!trusted) {
    ::CloseHandle(handle);
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  SetLastError(0);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<PrivateFolder> PrivateFolder::OpenChild(std::wstring_view name) const {
  if (!IsPlainName(name)) {
    SetLastError(win::kErrorInvalidName);
    return std::nullopt;
  }
  const std::wstring path = path_ + std::wstring(name);
  HANDLE handle = OpenFolderEntry(path, false);
  if (handle == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(win::kErrorFileNotFound);
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    SetLastError(win::kErrorCantResolveFilename);
    return std::nullopt;
  }
  return PrivateFolder(reinterpret_cast<std::intptr_t>(handle), path + L"\\");
}

bool PrivateFolder::MakeCurrent() const { return ::SetCurrentDirectoryW(path_.c_str()) != FALSE; }

}  // namespace platform
