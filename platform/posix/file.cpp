#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drives.h"
#include "platform/posix/errno_map.h"

namespace platform {

using posix::FailFromErrno;

namespace {
// The owner holds a platform-neutral handle; here it is a descriptor.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

std::optional<File> File::Open(std::wstring_view path, Access access, Disposition disposition, Links links) {
  auto host = posix::ResolveOrFail(path);
  if (!host) return std::nullopt;
  const bool writes = access != Access::Read || disposition != Disposition::OpenExisting;
  if (writes && path.size() >= 2 && path[1] == L':' && IsDriveReadOnly(path[0])) {
    SetLastError(win::kErrorWriteProtect);
    return std::nullopt;
  }
  int flags = O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::Append: flags |= O_WRONLY | O_APPEND; break;
  }
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  // Non-blocking so that a named pipe does not wait for its other end; it is refused below.
  int fd = ::open(host->c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int err = errno;
    SetLastError(err == EEXIST ? win::kErrorFileExists : posix::Win32FromErrnoAt(err, *host));
    return std::nullopt;
  }
  // Windows drives hold files and folders only: a folder, a pipe, a socket or a device
  // cannot be opened as a file, as if access were denied.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  SetLastError(0);
  return File(fd);
}

void File::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

bool File::Size(std::uint64_t* size) const {
  struct stat st {};
  if (fstat(Fd(handle_), &st) != 0) return FailFromErrno();
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* read) const {
  std::uint32_t total = 0;
  while (total < length) {
    ssize_t n = ::pread(Fd(handle_), static_cast<char*>(buffer) + total, length - total,
                        static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) break;
    total += static_cast<std::uint32_t>(n);
  }
  *read = total;
  return true;
}

bool File::Read(void* buffer, std::uint32_t length, std::uint32_t* read) {
  for (;;) {
    ssize_t n = ::read(Fd(handle_), buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailFromErrno();
    *read = static_cast<std::uint32_t>(n);
    return true;
  }
}

bool File::Write(const void* data, std::uint32_t length, std::uint32_t* written) {
  std::uint32_t total = 0;
  while (total < length) {
    ssize_t n = ::write(Fd(handle_), static_cast<const char*>(data) + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = total;
      return FailFromErrno();
    }
    total += static_cast<std::uint32_t>(n);
  }
  if (written != nullptr) *written = total;
  return true;
}

bool File::Seek(std::int64_t offset) {
  if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return FailFromErrno();
  return true;
}

bool File::Position(std::uint64_t* position) const {
  off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return FailFromErrno();
  *position = static_cast<std::uint64_t>(at);
  return true;
}

bool File::ReopenForReading() {
  if (handle_ < 0) {
    SetLastError(win::kErrorInvalidHandle);
    return false;
  }
  // The descriptor's own link in /proc names the open file, whatever its name is by now.
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(handle_));
  const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  const int err = errno;
  Close();
  if (reader < 0) {
    errno = err;
    return FailFromErrno();
  }
  handle_ = reader;
  return true;
}

bool File::Flush() {
  // Written bytes are already in the kernel; nothing is buffered in user space.
  return handle_ >= 0;
}

}  // namespace platform
