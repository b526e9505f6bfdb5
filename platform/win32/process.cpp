#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include "platform/file.h"
#include "platform/process.h"

#include <cstdint>
#include <string>
#include <utility>

// ShellExecuteExW does what the header describes for Windows itself: the file may be a
// program, a script or a document its association opens; the started process inherits the
// current folder and the environment, and its exit code is the full 32-bit value.

namespace platform {

namespace {

// The header keeps the process handle in its int field; the 32-bit build's handles fit.
static_assert(sizeof(HANDLE) <= sizeof(int));

int HandleAsInt(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
HANDLE IntAsHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

}  // namespace

std::optional<Process> Process::StartFile(const File& image, std::wstring_view path, std::wstring_view parameters,
                                          bool hidden) {
  // `image` is held with read sharing only: the file at `path` cannot be written, renamed or
  // deleted until the loader has mapped it.
  if (!image.IsOpen()) {
    SetLastError(win::kErrorInvalidHandle);
    return std::nullopt;
  }
  return Start(path, parameters, hidden);
}

std::optional<Process> Process::Start(std::wstring_view file, std::wstring_view parameters, bool hidden) {
  // An empty file name would open the current folder in the shell.
  if (file.empty()) {
    SetLastError(win::kErrorFileNotFound);
    return std::nullopt;
  }
  const std::wstring fileText(file);
  const std::wstring parameterText(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = fileText.c_str();
  info.lpParameters = parameterText.empty() ? nullptr : parameterText.c_str();
  info.lpDirectory = nullptr;
  info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    const ::DWORD error = ::GetLastError();
    SetLastError(error != 0 ? static_cast<DWORD>(error) : win::kErrorFileNotFound);
    return std::nullopt;
  }
  // No handle when the shell handed the file to a program that was already running (a
  // document opened through DDE): started, but nothing to wait for.
  const int handle = info.hProcess != nullptr ? HandleAsInt(info.hProcess) : -1;
  SetLastError(win::kErrorSuccess);
  return Process(handle, -1);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exitCodeFd_(std::exchange(other.exitCodeFd_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    exitCodeFd_ = std::exchange(other.exitCodeFd_, -1);
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  // Closing the handle leaves the program running; the system frees it when it ends.
  if (pid_ != -1) ::CloseHandle(IntAsHandle(pid_));
  pid_ = -1;
  exitCodeFd_ = -1;
}

bool Process::Wait(DWORD* exitCode) {
  if (pid_ == -1) {
    SetLastError(win::kErrorInvalidHandle);
    return false;
  }
  HANDLE process = IntAsHandle(pid_);
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    const ::DWORD error = ::GetLastError();
    SetLastError(error != 0 ? static_cast<DWORD>(error) : win::kErrorInvalidHandle);
    return false;
  }
  ::DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return false;
  }
  Release();
  if (exitCode != nullptr) *exitCode = static_cast<DWORD>(code);
  SetLastError(win::kErrorSuccess);
  return true;
}

}  // namespace platform
