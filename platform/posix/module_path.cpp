/*
 * Reports the running executable's path in Windows form by reading the /proc/self/exe link.
 */
#include "platform/module_path.h"

#include <filesystem>
#include <system_error>

#include "platform/prefix.h"

namespace fs = std::filesystem;

namespace platform {

std::wstring GetModuleFileName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Mapped through the prefix's drive links by ToWindowsPath.
  return ToWindowsPath(exe);
}

}  // namespace platform
