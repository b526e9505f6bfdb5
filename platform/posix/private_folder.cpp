#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/drives.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/folder_tree.h"
#include "platform/posix/unique_fd.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr mode_t kPrivateFolderMode = 0755;
constexpr mode_t kPrivateFileMode = 0644;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

bool OwnedBySystemOrUs(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// Nobody but its owner may change the entry or, for a folder, what it holds. An access ACL
// shows in the group bits (they hold its mask); a default ACL would hand others rights on
// every entry made inside. A sticky folder lets others add entries of their own but not
// rename or remove ours: good enough for a level above the installer's own.
bool IsSafe(int fd, const struct stat& st, bool stickyIsEnough) {
  if (!OwnedBySystemOrUs(st)) return false;
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersWrite && !(stickyIsEnough && (st.st_mode & S_ISVTX) != 0)) return false;
  return !S_ISDIR(st.st_mode) || ::fgetxattr(fd, kDefaultAcl, nullptr, 0) < 0;
}

// Makes the open folder private: the running user's, mode 0755, no ACL. The owner changes
// first, so a former owner can no longer undo the rest.
bool MakePrivate(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return posix::FailFromErrno();
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(fd, ::geteuid(), ::getegid()) != 0) return posix::FailFromErrno();
  }
  for (const char* acl : {kAccessAcl, kDefaultAcl}) {
    if (::fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != ENOTSUP) return posix::FailFromErrno();
  }
  if (::fchmod(fd, kPrivateFolderMode) != 0) return posix::FailFromErrno();
  return true;
}

// Moves the entry `name` of `parent` aside under a name nobody can guess and removes it,
// entering no link. What cannot be removed stays under the random name.
bool MoveAsideAndRemove(int parent, const std::string& name, const std::wstring& asideName) {
  const std::string aside = WideToUtf8(asideName);
  if (::renameat(parent, name.c_str(), parent, aside.c_str()) != 0) return errno == ENOENT || posix::FailFromErrno();
  std::vector<std::wstring> failed;
  posix::RemoveTreeAt(parent, aside, asideName, failed);
  return true;
}

// Opens (creating when missing) the level `name` below the open folder `parent`. An own
// level replaces a link by a folder; a level above the installer's follows only a link the
// running user owns. A level that is not safe is handled as `policy` says.
int OpenLevel(int parent, const std::string& name, bool own, PrivateFolder::Policy policy, bool readOnlyDrive) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return posix::FailFromErrno(), -1;
      if (readOnlyDrive) return Fail(win::kErrorWriteProtect), -1;
      if (::mkdirat(parent, name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return posix::FailFromErrno(), -1;
      }
      continue;  // look again: another process may have put something there meanwhile
    }
    UniqueFd fd;
    if (S_ISLNK(st.st_mode)) {
      // A link another user planted in the download tree goes: the level becomes a folder.
      const bool foreign = st.st_uid != ::geteuid();
      if (own || (foreign && policy.above == PrivateFolder::Policy::Above::Take)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return posix::FailFromErrno(), -1;
        continue;
      }
      if (foreign) return Fail(win::kErrorCantResolveFilename), -1;
      fd = UniqueFd(::openat(parent, name.c_str(), kFolderFlags));
    } else if (!S_ISDIR(st.st_mode)) {
      return Fail(win::kErrorDirectory), -1;
    } else {
      fd = UniqueFd(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (!fd) {
      if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) return posix::FailFromErrno(), -1;
      continue;  // swapped since the look: look again
    }
    if (::fstat(fd.get(), &st) != 0) return posix::FailFromErrno(), -1;
    if (IsSafe(fd.get(), st, !own)) return fd.Release();
    if (own && policy.own == PrivateFolder::Policy::Own::Replace) {
      fd.Reset();
      if (!MoveAsideAndRemove(parent, name, PrivateFolderAsideName())) return -1;
      continue;
    }
    if (!own && policy.above == PrivateFolder::Policy::Above::Tighten && !OwnedBySystemOrUs(st)) {
      return Fail(win::kErrorAccessDenied), -1;
    }
    return MakePrivate(fd.get()) ? fd.Release() : -1;
  }
  return Fail(win::kErrorAccessDenied), -1;
}

// The drive root of `letter`, entered through the prefix's own drive link.
UniqueFd OpenDriveRoot(wchar_t letter) {
  auto driveRoot = posix::ResolveOrFail(std::wstring{letter, L':', L'\\'});
  if (!driveRoot) return UniqueFd();
  UniqueFd fd(::open(driveRoot->c_str(), kFolderFlags));
  if (!fd) posix::FailFromErrnoAt(*driveRoot);
  return fd;
}

// Calls `visit` with the name of every entry of the open folder but "." and "..", until it
// returns false. False (last error set) when the folder cannot be listed.
template <typename Visit>
bool ForEachEntry(int folder, Visit visit) {
  UniqueFd listing(::openat(folder, ".", kFolderFlags));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) return posix::FailFromErrno();
  listing.Release();
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && !visit(entry->d_name)) break;
  }
  ::closedir(dir);
  return true;
}

// Whether every entry of the open folder is safe as a neighbour of a program started there.
bool HoldsOnlySafeEntries(int folder) {
  bool safe = true;
  if (!ForEachEntry(folder, [&](const char* name) {
        struct stat st {};
        safe = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnedBySystemOrUs(st) &&
               (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
        return safe;
      })) {
    return false;
  }
  return safe || Fail(win::kErrorAccessDenied);
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::Open(std::wstring_view root, std::wstring_view below, Policy policy) {
  auto levels = SplitLevels(root, below);
  if (!levels) return std::nullopt;
  const wchar_t letter = levels->drive;
  const std::vector<std::wstring>& parts = levels->parts;
  UniqueFd current = OpenDriveRoot(letter);
  if (!current) return std::nullopt;
  const bool readOnlyDrive = IsDriveReadOnly(letter);
  std::wstring path{letter, L':', L'\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    UniqueFd next(OpenLevel(current.get(), WideToUtf8(parts[i]), i >= levels->firstOwn, policy, readOnlyDrive));
    if (!next) return std::nullopt;
    current = std::move(next);
    path += parts[i] + L"\\";
  }
  return PrivateFolder(current.Release(), path);
}

std::optional<PrivateFolder> PrivateFolder::OpenSafe(std::wstring_view path) {
  auto levels = SplitLevels(path, L"");
  if (!levels) return std::nullopt;
  UniqueFd current = OpenDriveRoot(levels->drive);
  if (!current) return std::nullopt;
  std::wstring windowsPath{levels->drive, L':', L'\\'};
  for (std::size_t i = 0; i < levels->parts.size(); ++i) {
    const std::string name = WideToUtf8(levels->parts[i]);
    const bool last = i + 1 == levels->parts.size();
    UniqueFd next(::openat(current.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    struct stat st {};
    if (!next || ::fstat(next.get(), &st) != 0) {
      SetLastError(errno == ENOENT ? win::kErrorFileNotFound : win::kErrorAccessDenied);
      return std::nullopt;
    }
    if (!IsSafe(next.get(), st, !last)) {
      SetLastError(win::kErrorAccessDenied);
      return std::nullopt;
    }
    current = std::move(next);
    windowsPath += levels->parts[i] + L"\\";
  }
  if (levels->parts.empty() || !HoldsOnlySafeEntries(current.get())) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  return PrivateFolder(current.Release(), windowsPath);
}

void PrivateFolder::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

bool PrivateFolder::Contains(std::wstring_view name) const {
  if (!IsPlainName(name)) return false;
  struct stat st {};
  return ::fstatat(Fd(handle_), WideToUtf8(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PrivateFolder::Remove(std::wstring_view name) const {
  if (!IsPlainName(name)) return Fail(win::kErrorInvalidName);
  if (::unlinkat(Fd(handle_), WideToUtf8(name).c_str(), 0) == 0 || errno == ENOENT) return true;
  return errno == EISDIR ? Fail(win::kErrorAccessDenied) : posix::FailFromErrno();
}

bool PrivateFolder::RemoveTree(std::wstring_view name, std::vector<std::wstring>& failed) const {
  if (!IsPlainName(name)) return Fail(win::kErrorInvalidName);
  return posix::RemoveTreeAt(Fd(handle_), WideToUtf8(name), path_ + std::wstring(name), failed);
}

std::optional<File> PrivateFolder::CreateNewFile(std::wstring_view name) const {
  if (!Remove(name)) return std::nullopt;
  // O_EXCL with O_CREAT never follows a link: one planted since the removal fails it.
  const int fd = ::openat(Fd(handle_), WideToUtf8(name).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    posix::FailFromErrno();
    return std::nullopt;
  }
  // The mode asked for may have lost bits to the umask, never gained any.
  SetLastError(0);
  return File(fd);
}

std::optional<File> PrivateFolder::OpenTrusted(std::wstring_view name) const {
  return OpenOwnFile(name, static_cast<std::uint32_t>(O_RDONLY));
}

std::optional<File> PrivateFolder::OpenTrustedToAppend(std::wstring_view name) const {
  auto file = OpenOwnFile(name, static_cast<std::uint32_t>(O_RDWR | O_NOCTTY));
  if (file && ::lseek(Fd(file->NativeHandle()), 0, SEEK_END) < 0) {
    posix::FailFromErrno();
    return std::nullopt;
  }
  return file;
}

std::optional<File> PrivateFolder::OpenOwnFile(std::wstring_view name, std::uint32_t access) const {
  if (!IsPlainName(name)) {
    SetLastError(win::kErrorInvalidName);
    return std::nullopt;
  }
  // Non-blocking so that a named pipe does not wait for a writer; it is refused below.
  UniqueFd fd(::openat(Fd(handle_), WideToUtf8(name).c_str(), static_cast<int>(access) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetLastError(errno == ENOENT ? win::kErrorFileNotFound : win::kErrorAccessDenied);
    return std::nullopt;
  }
  struct stat st {};
  // One link: a hard link's other name may lie in a folder another user can write.
  const bool trusted = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_nlink == 1 &&
                       ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) == 0;
  if (!trusted) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  SetLastError(0);
  return File(fd.Release());
}

std::optional<PrivateFolder> PrivateFolder::OpenChild(std::wstring_view name) const {
  if (!IsPlainName(name)) {
    SetLastError(win::kErrorInvalidName);
    return std::nullopt;
  }
  const int fd = ::openat(Fd(handle_), WideToUtf8(name).c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? win::kErrorFileNotFound
                 : errno == ELOOP ? win::kErrorCantResolveFilename
                                  : posix::Win32FromErrno(errno));
    return std::nullopt;
  }
  return PrivateFolder(fd, path_ + std::wstring(name) + L"\\");
}

bool PrivateFolder::MakeCurrent() const {
  return ::fchdir(Fd(handle_)) == 0 || posix::FailFromErrno();
}

bool PrivateFolder::RemoveAllBut(const std::vector<std::wstring>& keep, std::vector<std::wstring>& failed) const {
  std::vector<std::string> names;
  if (!ForEachEntry(Fd(handle_), [&](const char* name) {
        const std::wstring wide = Utf8ToWide(name);
        if (std::none_of(keep.begin(), keep.end(), [&](const std::wstring& k) { return EqualsNoCase(k, wide); })) {
          names.emplace_back(name);
        }
        return true;
      })) {
    return false;
  }
  bool all = true;
  for (const auto& name : names) {
    all = posix::RemoveTreeAt(Fd(handle_), name, path_ + Utf8ToWide(name), failed) && all;
  }
  return all;
}

bool PrivateFolder::TryLock() {
  if (::flock(Fd(handle_), LOCK_EX | LOCK_NB) == 0) return true;
  return errno == EWOULDBLOCK ? Fail(win::kErrorLockViolation) : posix::FailFromErrno();
}

}  // namespace platform
