#include "platform/win32/windows_api.h"

#include "platform/session.h"

#include <string>
#include <utility>

// Named mutexes are the system's own: the name goes to the kernel as given, so a name
// without a "Global\" or "Local\" part lives in the caller's logon session.

namespace platform {

namespace {

std::intptr_t HandleValue(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void CloseIfOpen(std::intptr_t handle) {
  if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

// The system's answer only: the Linux build's ORVO_LOGON_SESSION would let anyone who sets
// it start a second installer beside the first.
bool ProcessSessionId(DWORD* sessionId) {
  ::DWORD id = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &id)) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return false;
  }
  *sessionId = static_cast<DWORD>(id);
  return true;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    CloseIfOpen(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NamedMutex::~NamedMutex() { CloseIfOpen(handle_); }

std::optional<NamedMutex> NamedMutex::Open(std::wstring_view name) {
  const std::wstring terminated(name);
  HANDLE handle = ::OpenMutexW(SYNCHRONIZE, FALSE, terminated.c_str());
  if (handle == nullptr) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return std::nullopt;
  }
  SetLastError(win::kErrorSuccess);
  return NamedMutex(HandleValue(handle));
}

std::optional<NamedMutex> NamedMutex::Create(std::wstring_view name) {
  const std::wstring terminated(name);
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, terminated.c_str());
  // Read before anything else can change it: 183 for an existing object, 0 otherwise.
  const DWORD error = static_cast<DWORD>(::GetLastError());
  if (handle == nullptr) {
    SetLastError(error);
    return std::nullopt;
  }
  NamedMutex mutex(HandleValue(handle));
  SetLastError(error == win::kErrorAlreadyExists ? error : win::kErrorSuccess);
  return mutex;
}

}  // namespace platform
