/*
 * Carries out Windows-style file calls over POSIX. Each call turns its Windows path into a host
 * path with Resolve, makes the POSIX call, and reports failure as a Windows code through
 * SetLastError, mostly mapped from errno by FailFromErrno. Tree removal works on open folder
 * descriptors: ClearFolderAt lists a folder, stats each entry without following links, enters real
 * subfolders with O_NOFOLLOW and hands every other entry to RemoveEntryAt. RemoveTreeAt and
 * DeleteTree both start that walk. Drive entries are refused by RemoveDirectory and DeleteFile,
 * and DeleteTree keeps them.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/folder_tree.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {

using posix::FailFromErrno;
using posix::FailFromErrnoAt;

// Callers return at once on an empty result and set no error of their own.
constexpr auto Resolve = posix::ResolveOrFail;

namespace {

FileAttributes FromStat(const struct stat& st) {
  FileAttributes a;
  a.directory = S_ISDIR(st.st_mode);
  a.reparsePoint = S_ISLNK(st.st_mode);
  // Read-only means no write bit for anyone, so 0444 is read-only but 0644 is not; a link is never
  // read-only.
  a.readOnly = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  a.size = a.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  return a;
}

// A drive root cannot be removed on Windows; here its entry is the prefix's drive link.
bool RefuseDriveRoot() {
  SetLastError(win::kErrorAccessDenied);
  return false;
}

// Owner of one open file descriptor.
class Descriptor {
 public:
  // A negative descriptor from a failed open is held and closes nothing; the open's errno is left
  // for the caller to inspect.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A name no Windows file can have. Such an entry is never turned into a Windows path and
// back: "..\\x" would then name a file outside its folder.
bool IsWindowsName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass, so UTF-8 names are accepted; "." and ".." are never tested here
    // because ListNames drops them.
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The names in an open folder, "." and ".." left out. False when it cannot be listed.
bool ListNames(int folder, std::vector<std::string>& names) {
  // fdopendir takes the descriptor it is given and closedir closes it, so a duplicate keeps the
  // caller's folder open.
  int listing = ::dup(folder);
  if (listing < 0) return FailFromErrno();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
  if (!dir) {
    ::close(listing);
    return FailFromErrno();
  }
  // readdir returns null both at the end and on error; only errno tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return errno == 0 || FailFromErrno();
}

// Removes one entry that is not a folder: a file, or a link of any kind, never followed.
bool RemoveEntryAt(int folder, const std::string& name, const struct stat& st,
                   const std::wstring& windowsPath, bool moveOnReboot) {
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // Flag 0 follows the link, so this asks about its target.
    bool linksToFolder = ::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    // A link to a folder goes at once, as an emptied subfolder does.
    if (moveOnReboot && !linksToFolder) return DeleteFileAtReboot(windowsPath);
  } else {
    // Plain files marked read-only are refused before anything is queued or removed.
    if (FromStat(st).readOnly) {
      SetLastError(win::kErrorAccessDenied);
      return false;
    }
    if (moveOnReboot) return DeleteFileAtReboot(windowsPath);
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0 || FailFromErrno();
}

// Empties the open `folder`, whose Windows form `windowsFolder` ends with a backslash.
bool ClearFolderAt(int folder, const std::wstring& windowsFolder, bool moveOnReboot,
                   std::vector<std::wstring>& failed) {
  // Goes on past failures so that everything removable goes; false when any entry failed.
  std::vector<std::string> names;
  if (!ListNames(folder, names)) return false;
  bool result = true;
  for (const auto& name : names) {
    const std::wstring windowsPath = windowsFolder + Utf8ToWide(name);
    // Such an entry is reported as an invalid name and left in place.
    if (!IsWindowsName(name)) {
      SetLastError(win::kErrorInvalidName);
      failed.push_back(windowsPath);
      result = false;
      continue;
    }
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      FailFromErrno();
      failed.push_back(windowsPath);
      result = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since the fstatat is never entered.
      Descriptor sub(::openat(folder, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) {
        if (!ClearFolderAt(sub.get(), windowsPath + L"\\", moveOnReboot, failed)) result = false;
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);  // a failure here is not recorded
        continue;
      }
      // ELOOP or ENOTDIR means the folder was swapped for a link or a file; it is stat'ed again
      // and removed as an entry. Other open failures are not added to `failed`.
      if (errno != ELOOP && errno != ENOTDIR) {
        FailFromErrno();
        result = false;
        continue;
      }
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    }
    if (!RemoveEntryAt(folder, name, st, windowsPath, moveOnReboot)) {
      failed.push_back(windowsPath);
      result = false;
    }
  }
  return result;
}

}  // namespace

// lstat first so that a link reports reparsePoint; its directory flag then comes from the target,
// and a dangling link reports no folder.
std::optional<FileAttributes> GetFileAttributes(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return std::nullopt;
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) {
    FailFromErrnoAt(*host);
    return std::nullopt;
  }
  FileAttributes a = FromStat(st);
  if (a.reparsePoint) {
    struct stat target {};
    a.directory = ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  return a;
}

bool SetReadOnly(std::wstring_view path, bool readOnly) {
  auto host = Resolve(path);
  if (!host) return false;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return FailFromErrnoAt(*host);
  mode_t mode = st.st_mode & 07777;
  // Clearing removes every write bit, and setting back adds only the owner's: 0664 becomes 0444,
  // then 0644. stat follows links, so a link's target changes.
  mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(host->c_str(), mode) != 0) return FailFromErrno();
  return true;
}

bool CreateDirectory(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  // The created mode is still narrowed by the process umask.
  if (::mkdir(host->c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      SetLastError(win::kErrorAlreadyExists);
      return false;
    }
    if (errno == ENOENT) {
      SetLastError(win::kErrorPathNotFound);
      return false;
    }
    return FailFromErrno();
  }
  return true;
}

bool CreateDirectoryTree(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  if (ec) {
    SetLastError(posix::Win32FromErrno(ec.value()));
    return false;
  }
  // An existing non-folder at the path ends up here as already-exists.
  if (!std::filesystem::is_directory(*host, ec)) {
    SetLastError(win::kErrorAlreadyExists);
    return false;
  }
  return true;
}

bool RemoveDirectory(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  if (IsDriveEntry(*host)) return RefuseDriveRoot();
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return FailFromErrnoAt(*host);
  // A link is removed as itself, so a linked folder's content is never touched.
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(host->c_str()) != 0) return FailFromErrno();
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(win::kErrorDirectory);
    return false;
  }
  if (::rmdir(host->c_str()) != 0) return FailFromErrno();
  return true;
}

bool DeleteFile(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  if (IsDriveEntry(*host)) return RefuseDriveRoot();
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return FailFromErrnoAt(*host);
  // Folders are refused outright; links pass the read-only test and are unlinked.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(win::kErrorAccessDenied);
    return false;
  }
  if (FromStat(st).readOnly) {
    SetLastError(win::kErrorAccessDenied);
    return false;
  }
  if (::unlink(host->c_str()) != 0) return FailFromErrno();
  return true;
}

bool MoveFile(std::wstring_view from, std::wstring_view to) {
  auto source = Resolve(from);
  if (!source) return false;
  auto target = Resolve(to);
  if (!target) return false;
  struct stat st {};
  // lstat, so even a dangling link at the target counts as existing.
  if (::lstat(target->c_str(), &st) == 0) {
    SetLastError(win::kErrorAlreadyExists);
    return false;
  }
  if (::lstat(source->c_str(), &st) != 0) return FailFromErrnoAt(*source);
  // renameat2(RENAME_NOREPLACE) closes the window between the check and the rename.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      SetLastError(win::kErrorAlreadyExists);
      return false;
    }
    // These codes mean the no-replace flag is not supported; a plain rename is tried then.
    if (errno == EINVAL || errno == ENOSYS) {
      if (::rename(source->c_str(), target->c_str()) == 0) return true;
    }
    return FailFromErrnoAt(*target);
  }
  return true;
}

bool DeleteFileAtReboot(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return FailFromErrnoAt(*host);
  auto list = File::Open(ToWindowsPath(PrefixRoot() / "pending-deletes.txt"), File::Access::Append,
                         File::Disposition::OpenAlways);
  if (!list) return false;
  std::string line = host->string() + "\n";
  return list->Write(line.data(), static_cast<std::uint32_t>(line.size()), nullptr);
}

namespace posix {

bool RemoveTreeAt(int parent, const std::string& name, const std::wstring& windowsPath,
                  std::vector<std::wstring>& failed) {
  Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // A name already gone counts as nothing left.
    if (errno == ENOENT) return true;
    if (errno != ENOTDIR && errno != ELOOP) return FailFromErrno();
    // A link (or a file) by that name is removed as itself.
    return ::unlinkat(parent, name.c_str(), 0) == 0 || FailFromErrno();
  }
  const bool cleared = ClearFolderAt(folder.get(), windowsPath + L"\\", false, failed);
  // The folder's own removal error is reported only when clearing succeeded, so the error of an
  // earlier failure stays.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && cleared) return FailFromErrno();
  return cleared;
}

}  // namespace posix

bool DeleteTree(std::wstring_view folder, std::vector<std::wstring>& failed, bool moveOnReboot) {
  std::wstring windowsFolder(folder);
  // Trailing separators go so that "C:\\a\\" and "C:\\a" resolve alike and the appended backslash
  // is never doubled.
  while (!windowsFolder.empty() && (windowsFolder.back() == L'\\' || windowsFolder.back() == L'/')) {
    windowsFolder.pop_back();
  }
  auto host = Resolve(windowsFolder);
  if (!host) return false;
  const bool driveRoot = IsDriveEntry(*host);
  // A drive root is entered through its drive link; anything else must not be a link.
  Descriptor top(::open(host->c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (driveRoot ? 0 : O_NOFOLLOW)));
  if (!top) {
    // When the open fails, a link to a folder loses only the link; a file or a dangling link fails
    // as ERROR_DIRECTORY.
    if (errno != ENOTDIR && errno != ELOOP) return FailFromErrnoAt(*host);
    // A folder that is itself a link only loses the link.
    struct stat st {};
    struct stat target {};
    if (::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      return ::unlink(host->c_str()) == 0 || FailFromErrno();
    }
    SetLastError(win::kErrorDirectory);
    return false;
  }
  bool result = ClearFolderAt(top.get(), windowsFolder + L"\\", moveOnReboot, failed);
  // A drive root is emptied but kept; the result reflects only its contents.
  if (!driveRoot) ::rmdir(host->c_str());  // a failure here is not recorded
  return result;
}

std::optional<std::wstring> CreateUniqueTempFile(std::wstring_view folder, std::wstring_view prefix) {
  std::wstring base(folder);
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  auto hostFolder = Resolve(base);
  if (!hostFolder) return std::nullopt;
  // Windows starts from the tick count and walks the 65535 four-digit hex names.
  const unsigned start = GetTickCount() & 0xFFFF;
  for (unsigned i = 0; i < 0xFFFF; ++i) {
    // The numbers run from 1 to 0xFFFF, each once: with start 0xFFFE, i=0 gives 0xFFFF and i=1
    // gives 1.
    unsigned number = (start + i) % 0xFFFF + 1;
    wchar_t name[16];
    std::swprintf(name, 16, L"%X.tmp", number);
    // At most three prefix characters are used: prefix "abcd" and number 0x1F give "abc1F.tmp".
    const std::wstring path = base + std::wstring(prefix.substr(0, 3)) + name;
    auto host = Resolve(path);
    if (!host) return std::nullopt;
    // O_EXCL never reuses an existing file; the new file stays on disk, empty, for the caller.
    int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any error other than a taken name ends the search.
    if (errno != EEXIST) {
      FailFromErrnoAt(*host);
      return std::nullopt;
    }
  }
  SetLastError(win::kErrorFileExists);
  return std::nullopt;
}

std::wstring GetCurrentDirectory() {
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  // An empty string when the current folder cannot be read.
  return ec ? std::wstring() : ToWindowsPath(current);
}

bool SetCurrentDirectory(std::wstring_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  if (::chdir(host->c_str()) != 0) return FailFromErrnoAt(*host);
  return true;
}

std::wstring GetFullPathName(std::wstring_view path) {
  std::wstring full(path);
  // Only a colon in second place counts as absolute, so "C:rel" becomes "C:\\rel".
  bool absolute = full.size() >= 2 && full[1] == L':';
  if (!absolute) {
    std::error_code ec;
    std::wstring cwd = ToWindowsPath(std::filesystem::current_path(ec));
    if (!full.empty() && (full[0] == L'\\' || full[0] == L'/')) {
      // A rooted path such as "\\x" takes the drive of the current folder.
      full = cwd.substr(0, 2) + full;
    } else {
      if (!cwd.empty() && cwd.back() != L'\\') cwd.push_back(L'\\');
      full = cwd + full;
    }
  }
  // Fold "." and ".." segments and doubled separators.
  std::wstring drive = full.substr(0, 2);
  std::vector<std::wstring> parts;
  std::wstring part;
  // ".." at the root is dropped, so the result never climbs above the drive.
  auto flush = [&]() {
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  };
  // Starts after the two drive characters. "C:\\a\\.\\b\\..\\c\\" leaves parts a and c and gives
  // "C:\\a\\c\\".
  for (std::size_t i = 2; i < full.size(); ++i) {
    if (full[i] == L'\\' || full[i] == L'/') {
      flush();
    } else {
      part.push_back(full[i]);
    }
  }
  bool trailing = !full.empty() && (full.back() == L'\\' || full.back() == L'/');
  flush();
  std::wstring result = drive + L"\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result += parts[i];
    // A trailing separator is kept only when the input had one; with no parts the result is the
    // bare "C:\\".
    if (i + 1 < parts.size() || trailing) result += L"\\";
  }
  return result;
}

}  // namespace platform
