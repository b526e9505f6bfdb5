#pragma once
// The owner of one kernel handle (a file, folder, device, event): closed when it goes. Empty
// when it holds INVALID_HANDLE_VALUE (CreateFileW's failure) or null.
#include <utility>

#include "platform/win32/windows_api.h"

namespace platform::win32 {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle, keeping the last error a failure before it set.
  void Reset() {
    if (!*this) return;
    const ::DWORD error = ::GetLastError();
    ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    ::SetLastError(error);
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace platform::win32
