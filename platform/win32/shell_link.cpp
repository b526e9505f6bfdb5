#include "platform/win32/windows_api.h"

#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string>

#include "platform/shell_link.h"
#include "platform/win32/com_apartment.h"

namespace platform {

namespace {

constexpr std::size_t kMaxStringUnits = 0xFFFF;  // the link format's count of UTF-16 units

// The Win32 error behind a failed COM call. The storage facility's codes up to 0xFF are
// the file system's errors of the same number (STG_E_PATHNOTFOUND is 3); anything with
// no Win32 counterpart stays the HRESULT.
::DWORD Win32Error(::HRESULT result) {
  const auto code = static_cast<::DWORD>(HRESULT_CODE(result));
  switch (HRESULT_FACILITY(result)) {
    case FACILITY_WIN32: return code;
    case FACILITY_STORAGE:
      if (code <= 0xFF) return code;
      break;
    default: break;
  }
  if (result == E_OUTOFMEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  if (result == E_INVALIDARG) return ERROR_INVALID_PARAMETER;
  return static_cast<::DWORD>(result);
}

bool Fail(::HRESULT result) {
  ::SetLastError(Win32Error(result));
  return false;
}

// The link is saved beside `path` under a name of this thread's own and moved over it, so
// a failed save leaves no partial file and the old one is kept or replaced whole.
std::wstring TemporaryName(const std::wstring& path) {
  return path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetCurrentThreadId()) +
         L".tmp";
}

}  // namespace

bool SaveShellLink(const ShellLink& link, const std::wstring& path) {
  if (link.target.empty() || link.arguments.size() > kMaxStringUnits || link.description.size() > kMaxStringUnits ||
      link.iconLocation.size() > kMaxStringUnits) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const win32::ComApartment apartment;
  if (!apartment.Usable()) return Fail(apartment.Result());

  win32::ComPtr<::IShellLinkW> shellLink;
  ::HRESULT result =
      ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.Out());
  if (FAILED(result)) return Fail(result);
  if (FAILED(result = shellLink->SetPath(link.target.c_str()))) return Fail(result);
  if (!link.arguments.empty() && FAILED(result = shellLink->SetArguments(link.arguments.c_str()))) {
    return Fail(result);
  }
  if (!link.description.empty() && FAILED(result = shellLink->SetDescription(link.description.c_str()))) {
    return Fail(result);
  }
  if (!link.iconLocation.empty() &&
      FAILED(result = shellLink->SetIconLocation(link.iconLocation.c_str(), link.iconIndex))) {
    return Fail(result);
  }

  win32::ComPtr<::IPersistFile> file;
  if (FAILED(result = shellLink->QueryInterface(IID_IPersistFile, file.Out()))) return Fail(result);
  const std::wstring temporary = TemporaryName(path);
  if (FAILED(result = file->Save(temporary.c_str(), TRUE))) {
    ::DeleteFileW(temporary.c_str());
    return Fail(result);
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const ::DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    ::SetLastError(error);
    return false;
  }
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
