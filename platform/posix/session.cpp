#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/errno_map.h"
#include "platform/text.h"

// A named mutex is a lock file held with flock() in a folder only the running user can
// create (its runtime folder, else its cache folder): it exists exactly while a process
// holds the lock, and the kernel drops the lock when that process dies. Another user can
// neither take the name first nor see it.

namespace platform {

namespace {

bool ParseSessionId(const std::string& text, DWORD* id) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || value > 0xFFFFFFFEul) return false;  // 4294967295: unset
  *id = static_cast<DWORD>(value);
  return true;
}

// A folder of the running user's that nobody else may write, made when missing.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> MutexFolder() {
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/' &&
                                                            IsPrivateFolder(runtime)) {
    base = runtime;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.cache";
    ::mkdir(base.c_str(), 0700);
    if (!IsPrivateFolder(base)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const std::string folder = base + "/orvo-mutex";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateFolder(folder)) return std::nullopt;
  return folder;
}

// The lock file of a mutex name, opened (created when missing); -1 with the last error set.
int OpenLockFile(std::wstring_view name, bool create) {
  auto folder = MutexFolder();
  if (!folder) {
    SetLastError(win::kErrorAccessDenied);
    return -1;
  }
  std::string file;
  for (char c : WideToUtf8(name)) file.push_back(c == '/' || c == '\0' ? '_' : c);
  const std::string path = *folder + "/" + file + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) SetLastError(errno == ENOENT ? win::kErrorFileNotFound : posix::Win32FromErrno(errno));
  return fd;
}

// Tries the lock without waiting: true when this descriptor now holds it.
bool TakeLock(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool ProcessSessionId(DWORD* sessionId) {
  if (const char* seam = std::getenv("ORVO_LOGON_SESSION")) return ParseSessionId(seam, sessionId);
  std::ifstream audit("/proc/self/sessionid");
  std::string text;
  // Without a logon session (no audit session id) the mutex is the user's: one per user.
  if (audit >> text && ParseSessionId(text, sessionId)) return true;
  *sessionId = 0;
  return true;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<NamedMutex> NamedMutex::Open(std::wstring_view name) {
  const int fd = OpenLockFile(name, false);
  if (fd < 0) return std::nullopt;
  // Whoever can take the lock sees that nobody holds it: the object does not exist.
  const bool free = TakeLock(fd);
  ::close(fd);
  if (free) {
    SetLastError(win::kErrorFileNotFound);
    return std::nullopt;
  }
  SetLastError(0);
  return NamedMutex(-1);
}

std::optional<NamedMutex> NamedMutex::Create(std::wstring_view name) {
  const int fd = OpenLockFile(name, true);
  if (fd < 0) return std::nullopt;
  if (!TakeLock(fd)) {
    ::close(fd);
    SetLastError(win::kErrorAlreadyExists);
    return NamedMutex(-1);
  }
  SetLastError(0);
  return NamedMutex(fd);
}

}  // namespace platform
