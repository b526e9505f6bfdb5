#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Makes the open folder private: the running user's, no write bits for others.
bool MakePrivate(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return posix::FailFromErrno();
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(fd, ::geteuid(), ::getegid()) != 0) return posix::FailFromErrno();
  }
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) != 0) {
    return posix::FailFromErrno();
  }
  return true;
}

// Opens (creating when missing) the level `name` below the open folder `parent`. An own
// level replaces a link by a folder; a level above the installer's follows only a link the
// running user owns.
int OpenLevel(int parent, const std::string& name, bool own, bool readOnlyDrive) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return posix::FailFromErrno(), -1;
      if (readOnlyDrive) return Fail(win::kErrorWriteProtect), -1;
      if (::mkdirat(parent, name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return posix::FailFromErrno(), -1;
      }
      continue;  // look again: another process may have put something there meanwhile
    }
    if (S_ISLNK(st.st_mode)) {
      if (!own && st.st_uid == ::geteuid()) {
        int fd = ::openat(parent, name.c_str(), kFolderFlags);
        return fd >= 0 ? fd : (posix::FailFromErrno(), -1);
      }
      if (!own) return Fail(win::kErrorCantResolveFilename), -1;
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return posix::FailFromErrno(), -1;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(win::kErrorDirectory), -1;
    int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd >= 0) return fd;
    if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) return posix::FailFromErrno(), -1;
    // Swapped since the look: look again.
  }
  return Fail(win::kErrorAccessDenied), -1;
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::Open(std::wstring_view root, std::wstring_view below) {
  auto levels = SplitLevels(root, below);
  if (!levels) return std::nullopt;
  const wchar_t letter = levels->drive;
  const std::vector<std::wstring>& parts = levels->parts;
  auto driveRoot = posix::ResolveOrFail(std::wstring{letter, L':', L'\\'});
  if (!driveRoot) return std::nullopt;
  // The drive root is entered through the prefix's own drive link.
  UniqueFd current(::open(driveRoot->c_str(), kFolderFlags));
  if (!current) {
    posix::FailFromErrnoAt(*driveRoot);
    return std::nullopt;
  }
  const bool readOnlyDrive = IsDriveReadOnly(letter);
  const std::size_t firstOwn = levels->firstOwn;
  std::wstring path{letter, L':', L'\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool own = i >= firstOwn;
    UniqueFd next(OpenLevel(current.get(), WideToUtf8(parts[i]), own, readOnlyDrive));
    if (!next) return std::nullopt;
    if (own && !MakePrivate(next.get())) return std::nullopt;
    current = std::move(next);
    path += parts[i] + L"\\";
  }
  return PrivateFolder(current.Release(), path);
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

}  // namespace platform
