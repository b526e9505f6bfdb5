#include "platform/win32/windows_api.h"

#include <string>

#include "platform/file.h"

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

// Write access without FILE_WRITE_DATA: the system then puts every write at the end of the
// file, also when several processes append to the same log.
constexpr ::DWORD kAppendAccess = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
                                  READ_CONTROL | SYNCHRONIZE;

}  // namespace

std::optional<File> File::Open(std::wstring_view path, Access access, Disposition disposition, Links links) {
  ::DWORD desired = 0;
  switch (access) {
    case Access::Read: desired = GENERIC_READ; break;
    case Access::Write: desired = GENERIC_WRITE; break;
    case Access::ReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
    case Access::Append: desired = kAppendAccess; break;
  }
  ::DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::OpenExisting: creation = OPEN_EXISTING; break;
    case Disposition::CreateAlways: creation = CREATE_ALWAYS; break;
    case Disposition::OpenAlways: creation = OPEN_ALWAYS; break;
    case Disposition::CreateNew: creation = CREATE_NEW; break;
  }
  const std::wstring name(path);
  if (name.empty() || name.find(L'\0') != std::wstring::npos) {
    SetLastError(name.empty() ? win::kErrorPathNotFound : win::kErrorInvalidName);
    return std::nullopt;
  }
  // Others may read while the file is open, not write, rename or delete it; appenders share
  // writing too, so that a second process can add its lines to the same log.
  const ::DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const ::DWORD share = FILE_SHARE_READ | (access == Access::Append ? FILE_SHARE_WRITE : 0);
  HANDLE handle = ::CreateFileW(name.c_str(), desired, share, nullptr, creation, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;  // CreateFileW set the last error
  if (links == Links::Refuse) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(handle);
      SetLastError(win::kErrorCantResolveFilename);
      return std::nullopt;
    }
  }
  // Only files on disk: a console, a pipe or a device opened by name is refused, as if
  // access were denied.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  // OPEN_ALWAYS and CREATE_ALWAYS leave ERROR_ALREADY_EXISTS behind on success.
  SetLastError(0);
  return File(reinterpret_cast<std::intptr_t>(handle));
}

void File::Close() {
  if (IsOpen()) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

bool File::Size(std::uint64_t* size) const {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(AsHandle(handle_), &value)) return false;
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

// An offset read on a synchronous handle moves the file position; it is put back so that
// ReadAt leaves Read and Write where they were, as pread does.
bool File::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* read) const {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  HANDLE handle = AsHandle(handle_);
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return false;
  std::uint32_t total = 0;
  bool ok = true;
  while (total < length) {
    const std::uint64_t at = offset + total;
    OVERLAPPED where{};
    where.Offset = static_cast<::DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<::DWORD>(at >> 32);
    ::DWORD n = 0;
    if (!::ReadFile(handle, static_cast<char*>(buffer) + total, length - total, &n, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ok = false;
      break;
    }
    if (n == 0) break;
    total += n;
  }
  const ::DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (!ok) return Fail(error);
  *read = total;
  return true;
}

bool File::Read(void* buffer, std::uint32_t length, std::uint32_t* read) {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  ::DWORD n = 0;
  if (!::ReadFile(AsHandle(handle_), buffer, length, &n, nullptr)) return false;
  *read = n;
  return true;
}

bool File::Write(const void* data, std::uint32_t length, std::uint32_t* written) {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  std::uint32_t total = 0;
  while (total < length) {
    ::DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), static_cast<const char*>(data) + total, length - total, &n, nullptr)) {
      if (written != nullptr) *written = total;
      return false;
    }
    if (n == 0) {
      if (written != nullptr) *written = total;
      return Fail(win::kErrorWriteFault);
    }
    total += n;
  }
  if (written != nullptr) *written = total;
  return true;
}

bool File::Seek(std::int64_t offset) {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return ::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != FALSE;
}

bool File::Position(std::uint64_t* position) const {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(AsHandle(handle_), zero, &at, FILE_CURRENT)) return false;
  *position = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

bool File::ReopenForReading() {
  if (!IsOpen()) return Fail(win::kErrorInvalidHandle);
  HANDLE written = AsHandle(handle_);
  HANDLE bridge = ::ReOpenFile(written, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  const ::DWORD bridgeError = ::GetLastError();
  ::CloseHandle(written);
  handle_ = -1;
  if (bridge == INVALID_HANDLE_VALUE) return Fail(bridgeError);
  HANDLE reader = ::ReOpenFile(bridge, GENERIC_READ, FILE_SHARE_READ, 0);
  const ::DWORD readerError = ::GetLastError();
  ::CloseHandle(bridge);
  if (reader == INVALID_HANDLE_VALUE) return Fail(readerError);
  handle_ = reinterpret_cast<std::intptr_t>(reader);
  SetLastError(0);
  return true;
}

bool File::Flush() {
  // Written bytes are already in the system's cache, as on Linux; forcing them to the disk
  // (FlushFileBuffers) is not what callers ask for.
  return IsOpen() || Fail(win::kErrorInvalidHandle);
}

}  // namespace platform
