#include "platform/win32/windows_api.h"

#include <vector>

#include "platform/module_path.h"

namespace platform {

std::wstring GetModuleFileName() {
  // Long paths are allowed, so the buffer grows until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const ::DWORD size = static_cast<::DWORD>(buffer.size());
    const ::DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
