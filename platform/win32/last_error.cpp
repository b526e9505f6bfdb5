#include "platform/win32/windows_api.h"

#include "platform/win_error.h"

namespace platform {

// Win32 calls set the thread's last error themselves, so the platform's last error is the
// system's: a status the host services set and one a system call left are the same value.
DWORD GetLastError() { return static_cast<DWORD>(::GetLastError()); }
void SetLastError(DWORD code) { ::SetLastError(static_cast<::DWORD>(code)); }

}  // namespace platform
