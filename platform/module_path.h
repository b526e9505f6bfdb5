#pragma once
// The running program's own file.
#include <string>

namespace platform {

// Full path of the running executable in Windows form (GetModuleFileNameW).
std::wstring GetModuleFileName();

}  // namespace platform
