#include "platform/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/win32/unique_handle.h"

namespace platform {

namespace {

// Administrators own it; Administrators and SYSTEM have full control, users may read and
// list; nothing is inherited from the parent (a drive root gives every user Modify), and
// everything made inside inherits the same.
constexpr wchar_t kPrivateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// TryLock's file: a handle to it that shares nothing is the lock.
constexpr wchar_t kLockName[] = L"orvo.lock";

// The rights that let a holder change an entry or what a folder holds: add a file or a
// subfolder (write or append data), delete a child, delete or rename the entry itself,
// change its attributes, extended attributes, DACL or owner.
constexpr ::ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// A level as the walk holds it: listed, entered, its owner and DACL read.
constexpr ::DWORD kFolderRead = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

using platform::win32::UniqueHandle;

// A nullopt-like failure for functions that return a handle, with the last error set.
UniqueHandle FailHandle(::DWORD code) {
  SetLastError(code);
  return UniqueHandle();
}

// The SIDs that may own, or hold rights to change, what the installer trusts:
// Administrators, SYSTEM, TrustedInstaller and the user of the process's token.
class TrustedSids {
 public:
  TrustedSids() {
    for (auto type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
      std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
      ::DWORD size = static_cast<::DWORD>(sid.size());
      if (::CreateWellKnownSid(type, nullptr, sid.data(), &size)) owners_.emplace_back(sid.begin(), sid.begin() + size);
    }
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(kTrustedInstallerSid, &installer)) {
      Add(owners_, installer);
      ::LocalFree(installer);
    }
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      ::DWORD size = 0;
      ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::vector<BYTE> buffer(size);
      if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        Add(owners_, reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
      }
      ::CloseHandle(token);
    }
    // In an ACE that takes effect: CREATOR OWNER and CREATOR GROUP match no one (they are
    // templates for inheritance), OWNER RIGHTS is the owner, who is one of the above.
    for (auto type : {WinCreatorOwnerSid, WinCreatorGroupSid, WinCreatorOwnerRightsSid}) {
      std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
      ::DWORD size = static_cast<::DWORD>(sid.size());
      if (::CreateWellKnownSid(type, nullptr, sid.data(), &size)) harmless_.emplace_back(sid.begin(), sid.begin() + size);
    }
  }

  bool MayOwn(PSID sid) const { return Holds(owners_, sid); }
  bool MayChange(PSID sid) const { return Holds(owners_, sid) || Holds(harmless_, sid); }

 private:
  static void Add(std::vector<std::vector<BYTE>>& list, PSID sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    list.emplace_back(bytes, bytes + ::GetLengthSid(sid));
  }
  static bool Holds(const std::vector<std::vector<BYTE>>& list, PSID sid) {
    for (const auto& known : list) {
      if (::EqualSid(const_cast<BYTE*>(known.data()), sid)) return true;
    }
    return false;
  }

  std::vector<std::vector<BYTE>> owners_;
  std::vector<std::vector<BYTE>> harmless_;
};

const TrustedSids& Trusted() {
  static const TrustedSids sids;
  return sids;
}

// Whether no ACE of `dacl` that takes effect on this entry gives anyone but a trusted SID a
// right to change it. Deny entries only take rights away; an entry of a kind not known here
// is not trusted.
bool GrantsChangeToTrustedOnly(PACL dacl) {
  ACL_SIZE_INFORMATION size{};
  if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return false;
  for (::DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChangeRights) != 0 && !Trusted().MayChange(&allowed->SidStart)) return false;
        continue;
      }
      default:
        return false;
    }
  }
  return true;
}

// Reads the owner and DACL of the entry open as `handle` (with READ_CONTROL) into `safe`:
// owned by a trusted SID, with a DACL that lets nobody else change it (no DACL, or a NULL
// one, lets everybody). False, with the last error set, when they cannot be read.
bool ReadSafety(HANDLE handle, bool& safe, bool* trustedOwner = nullptr) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const ::DWORD status = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return Fail(status);
  const bool ownerTrusted = owner != nullptr && Trusted().MayOwn(owner);
  if (trustedOwner != nullptr) *trustedOwner = ownerTrusted;
  safe = ownerTrusted && dacl != nullptr && GrantsChangeToTrustedOnly(dacl);
  ::LocalFree(descriptor);
  return true;
}

// The folder itself, not what a reparse point there leads to. Others may not delete or
// rename it while it is held.
HANDLE OpenFolderEntry(const std::wstring& path, ::DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The private owner and DACL as a security descriptor, parsed once; never freed. nullptr
// (last error set) when the system cannot parse it.
PSECURITY_DESCRIPTOR PrivateDescriptor() {
  static const PSECURITY_DESCRIPTOR descriptor = [] {
    PSECURITY_DESCRIPTOR parsed = nullptr;
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSddl, SDDL_REVISION_1, &parsed, nullptr)
               ? parsed
               : nullptr;
  }();
  if (descriptor == nullptr) SetLastError(ERROR_INVALID_SECURITY_DESCR);
  return descriptor;
}

// A new folder, private from the moment it exists.
bool CreatePrivateFolder(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, PrivateDescriptor(), FALSE};
  return attributes.lpSecurityDescriptor != nullptr && ::CreateDirectoryW(path.c_str(), &attributes) != FALSE;
}

// The private owner and DACL, set on the folder open as `folder` (with WRITE_DAC and
// WRITE_OWNER). Its inheritable entries reach what is made inside from now on.
bool MakePrivate(HANDLE folder) {
  const PSECURITY_DESCRIPTOR descriptor = PrivateDescriptor();
  if (descriptor == nullptr) return false;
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

// Renames the entry open as `entry` (with DELETE) to `name` in its folder: `parent` when
// that is held, else the drive root `parentPath`. Through the handle, so what moves is the
// entry that was looked at, whatever has its name by now.
bool RenameInFolder(HANDLE entry, HANDLE parent, const std::wstring& parentPath, const std::wstring& name) {
  using SetInformationFile = LONG(NTAPI*)(HANDLE, void*, void*, ULONG, int);
  using StatusToError = ULONG(NTAPI*)(LONG);
  constexpr int kFileRenameInformation = 10;
  static const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  static const auto setInformation =
      reinterpret_cast<SetInformationFile>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
  static const auto toError =
      reinterpret_cast<StatusToError>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (setInformation == nullptr || toError == nullptr) return Fail(win::kErrorNotSupported);
  // SetFileInformationByHandle would take the name for a path of the current folder under
  // Wine; the system call takes it as given.
  const std::wstring target = parent != INVALID_HANDLE_VALUE ? name : L"\\??\\" + parentPath + name;
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->RootDirectory = parent != INVALID_HANDLE_VALUE ? parent : nullptr;
  rename->FileNameLength = static_cast<::DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.data(), nameBytes);
  ULONG_PTR ioStatus[2] = {};
  const LONG status = setInformation(entry, ioStatus, rename, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
  return status == 0 || Fail(toError(status));
}

// Moves the folder open as `level` aside under a name nobody can guess, closes it and
// removes it as DeleteTree does (no reparse point entered). What cannot be removed stays
// under the random name, out of the way.
bool MoveAsideAndRemove(UniqueHandle& level, HANDLE parent, const std::wstring& parentPath) {
  const std::wstring aside = PrivateFolderAsideName();
  if (!RenameInFolder(level.get(), parent, parentPath, aside)) return false;
  level.Reset();
  std::vector<std::wstring> failed;
  DeleteTree(parentPath + aside, failed, false);
  return true;
}

// What the walk does with a level that exists and is not safe.
// Tighten repairs a level that belongs to a trusted SID and refuses another's.
enum class Unsafe { Replace, Repair, Tighten };

// Whether two handles are open on the same file or folder.
bool SameEntry(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Opens the level `name` of the folder `parentPath` (held as `parent`, or the drive root),
// creating it private when missing. A reparse point there is replaced by a folder when
// `replaceLink`, or when `replaceForeignLink` and it is not a trusted SID's; it is never
// entered. A safe level is left as it is.
//
// A level is held for listing and reading only: a held DELETE right would refuse every
// other opener that does not share deletion (another installer, FindFirstFileW). The rights
// that repairing takes are asked for on a second handle, checked to be the same folder; the
// DELETE right that replacing takes cannot be had beside the held handle, so the level is
// let go, opened again with it and looked at again before it is moved.
UniqueHandle OpenLevel(HANDLE parent, const std::wstring& parentPath, const std::wstring& name, bool replaceLink,
                       bool replaceForeignLink, Unsafe unsafe) {
  const std::wstring path = parentPath + name;
  bool replacing = false;
  for (int attempt = 0; attempt < 6; ++attempt) {
    UniqueHandle level(OpenFolderEntry(path, kFolderRead | (replacing ? DELETE : 0)));
    if (!level && replacing && ::GetLastError() == ERROR_SHARING_VIOLATION) {
      replacing = false;  // held by another process, perhaps an installer that made it anew: look again
      continue;
    }
    if (!level) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) return UniqueHandle();
      replacing = false;
      if (!CreatePrivateFolder(path) && ::GetLastError() != ERROR_ALREADY_EXISTS) return UniqueHandle();
      continue;  // look again: another process may have put something there meanwhile
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(level.get(), &info)) return UniqueHandle();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      bool foreign = false;
      if (replaceForeignLink) {
        bool safe = false;
        bool trustedOwner = true;
        foreign = ReadSafety(level.get(), safe, &trustedOwner) && !trustedOwner;
      }
      level.Reset();
      if (!replaceLink && !foreign) return FailHandle(win::kErrorCantResolveFilename);
      if (!RemoveEntry(path)) return UniqueHandle();
      replacing = false;
      continue;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FailHandle(win::kErrorDirectory);
    bool safe = false;
    bool trustedOwner = false;
    if (!ReadSafety(level.get(), safe, &trustedOwner)) return UniqueHandle();
    if (safe) {
      if (!replacing) return level;
      replacing = false;  // made anew meanwhile: held again without DELETE
      continue;
    }
    switch (unsafe) {
      case Unsafe::Replace:
        if (replacing) {
          if (!MoveAsideAndRemove(level, parent, parentPath)) return UniqueHandle();
        }
        replacing = !replacing;
        continue;
      case Unsafe::Tighten:
        if (!trustedOwner) return FailHandle(win::kErrorAccessDenied);
        [[fallthrough]];
      case Unsafe::Repair: {
        UniqueHandle repair(OpenFolderEntry(path, kFolderRead | WRITE_DAC | WRITE_OWNER));
        if (!repair) return UniqueHandle();
        if (!SameEntry(level.get(), repair.get())) continue;
        if (!MakePrivate(repair.get()) || !ReadSafety(repair.get(), safe)) return UniqueHandle();
        return safe ? std::move(repair) : FailHandle(win::kErrorAccessDenied);
      }
    }
  }
  return FailHandle(win::kErrorAccessDenied);
}

// Whether the open entry at `path` is safe beside a program started from its folder: not a
// reparse point, owned and changeable by trusted SIDs only. A file that went meanwhile is no
// neighbour.
bool IsSafeNeighbour(const std::wstring& path) {
  UniqueHandle entry(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info{};
  bool safe = false;
  return ::GetFileInformationByHandle(entry.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && ReadSafety(entry.get(), safe) && safe;
}

struct Entry {
  std::wstring name;
  ::DWORD attributes;
};

// The entries of `folder` (ending with a backslash), "." and ".." left out.
bool ListEntries(const std::wstring& folder, std::vector<Entry>& entries) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({std::wstring(name), data.dwFileAttributes});
  } while (::FindNextFileW(find, &data));
  const ::DWORD error = ::GetLastError();
  ::FindClose(find);
  return error == ERROR_NO_MORE_FILES || Fail(error);
}

// File names as the file system compares them.
bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A file handle that others may read through but not write, rename or delete.
HANDLE OpenFileEntry(const std::wstring& path, ::DWORD access, ::DWORD creation) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::Open(std::wstring_view root, std::wstring_view below, Policy policy) {
  auto levels = SplitLevels(root, below);
  if (!levels) return std::nullopt;
  const std::vector<std::wstring>& parts = levels->parts;
  if (parts.empty()) {
    SetLastError(win::kErrorInvalidName);  // a drive root alone is nobody's own folder
    return std::nullopt;
  }
  std::wstring path{levels->drive, L':', L'\\'};
  UniqueHandle current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool own = i >= levels->firstOwn;
    const bool take = policy.above == Policy::Above::Take;
    const Unsafe unsafe = own ? (policy.own == Policy::Own::Replace ? Unsafe::Replace : Unsafe::Repair)
                              : (take ? Unsafe::Repair : Unsafe::Tighten);
    // A reparse point another user planted in the download tree goes: the level becomes a
    // folder.
    UniqueHandle next = OpenLevel(current.get(), path, parts[i], own, !own && take, unsafe);
    if (!next) return std::nullopt;
    current = std::move(next);
    path += parts[i] + L"\\";
  }
  return PrivateFolder(reinterpret_cast<std::intptr_t>(current.Release()), path);
}

std::optional<PrivateFolder> PrivateFolder::OpenSafe(std::wstring_view path) {
  auto levels = SplitLevels(path, L"");
  if (!levels) return std::nullopt;
  if (levels->parts.empty()) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  std::wstring windowsPath{levels->drive, L':', L'\\'};
  UniqueHandle current;
  for (const auto& part : levels->parts) {
    windowsPath += part;
    UniqueHandle next(OpenFolderEntry(windowsPath, kFolderRead));
    if (!next) {
      const ::DWORD error = ::GetLastError();
      SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? win::kErrorFileNotFound
                                                                                  : win::kErrorAccessDenied);
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool safe = false;
    if (!::GetFileInformationByHandle(next.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != FILE_ATTRIBUTE_DIRECTORY ||
        !ReadSafety(next.get(), safe) || !safe) {
      SetLastError(win::kErrorAccessDenied);
      return std::nullopt;
    }
    current = std::move(next);
    windowsPath += L"\\";
  }
  // Held and safe, the folder gains no entry meanwhile: what is listed is what is there.
  std::vector<Entry> entries;
  bool safe = ListEntries(windowsPath, entries);
  for (std::size_t i = 0; safe && i < entries.size(); ++i) safe = IsSafeNeighbour(windowsPath + entries[i].name);
  if (!safe) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  return PrivateFolder(reinterpret_cast<std::intptr_t>(current.Release()), windowsPath);
}

void PrivateFolder::Close() {
  if (lock_ != -1) ::CloseHandle(AsHandle(lock_));
  lock_ = -1;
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
  UniqueHandle file(OpenFileEntry(path_ + std::wstring(name), static_cast<::DWORD>(access) | READ_CONTROL, OPEN_EXISTING));
  if (!file) {
    const ::DWORD error = ::GetLastError();
    // Open for writing elsewhere (a sharing violation), or not a file: not to be trusted.
    SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? win::kErrorFileNotFound
                                                                                : win::kErrorAccessDenied);
    return std::nullopt;
  }
  // One name only: another name may lie in a folder others can write. The owner and DACL
  // are those of the open file, so nothing can be swapped in after the look.
  BY_HANDLE_FILE_INFORMATION info{};
  bool safe = false;
  const bool trusted = ::GetFileInformationByHandle(file.get(), &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                       info.nNumberOfLinks == 1 && ::GetFileType(file.get()) == FILE_TYPE_DISK &&
                       ReadSafety(file.get(), safe) && safe;
  if (!trusted) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  SetLastError(0);
  return File(reinterpret_cast<std::intptr_t>(file.Release()));
}

std::optional<PrivateFolder> PrivateFolder::OpenChild(std::wstring_view name) const {
  if (!IsPlainName(name)) {
    SetLastError(win::kErrorInvalidName);
    return std::nullopt;
  }
  const std::wstring path = path_ + std::wstring(name);
  HANDLE handle = OpenFolderEntry(path, kFolderRead);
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

bool PrivateFolder::RemoveAllBut(const std::vector<std::wstring>& keep, std::vector<std::wstring>& failed) const {
  std::vector<Entry> entries;
  if (!ListEntries(path_, entries)) return false;
  bool all = true;
  ::DWORD lastFailure = ERROR_SUCCESS;
  for (const auto& entry : entries) {
    // TryLock's file stays: another installer may hold it.
    bool kept = SameName(entry.name, kLockName);
    for (const auto& name : keep) kept = kept || SameName(entry.name, name);
    if (kept) continue;
    const std::wstring path = path_ + entry.name;
    const std::size_t listed = failed.size();
    const bool folder = (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                        FILE_ATTRIBUTE_DIRECTORY;
    if (folder ? DeleteTree(path, failed, false) : RemoveEntry(path)) continue;
    all = false;
    lastFailure = ::GetLastError();
    if (failed.size() == listed) failed.push_back(path);
  }
  return all || Fail(lastFailure);
}

bool PrivateFolder::TryLock() {
  if (lock_ != -1) return true;
  const std::wstring path = path_ + kLockName;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Shared with nobody: another process's open fails while this handle is held, and the
    // system closes it with the process.
    UniqueHandle lock(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock) {
      const ::DWORD error = ::GetLastError();
      return Fail(error == ERROR_SHARING_VIOLATION ? win::kErrorLockViolation : error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(lock.get(), &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      lock_ = reinterpret_cast<std::intptr_t>(lock.Release());
      SetLastError(0);
      return true;
    }
    lock.Reset();
    if (!RemoveEntry(path)) return false;
  }
  return Fail(win::kErrorCantResolveFilename);
}

}  // namespace platform
