#include "platform/win32/windows_api.h"

#include "platform/session.h"

#include <string>
#include <utility>

// Named mutexes are the system's own: the name goes to the kernel as given, so a name
// without a "Global\" or "Local\" part lives in the caller's logon session.

namespace platform {

namespace {

// ORVO_LOGON_SESSION as the Linux build reads it: decimal, 4294967295 meaning unset.
bool SessionIdFromEnvironment(const std::wstring& text, DWORD* id) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<unsigned long long>(c - L'0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (text[0] < L'0' || text[0] > L'9' || value > 0xFFFFFFFEull) return false;
  *id = static_cast<DWORD>(value);
  return true;
}

std::optional<std::wstring> EnvironmentVariable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value also gives 0; only the last error tells it from a missing variable.
    ::SetLastError(0);
    const ::DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<::DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

std::intptr_t HandleValue(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void CloseIfOpen(std::intptr_t handle) {
  if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

bool ProcessSessionId(DWORD* sessionId) {
  if (auto seam = EnvironmentVariable(L"ORVO_LOGON_SESSION")) return SessionIdFromEnvironment(*seam, sessionId);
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
