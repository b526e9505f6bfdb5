#include "platform/win32/windows_api.h"

#include <winioctl.h>

#include <cstddef>
#include <string>

#include "platform/drives.h"

namespace platform {

namespace {

std::optional<wchar_t> UpperLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z') return std::nullopt;
  return letter;
}

// A root as the system functions take it. An empty name would mean the current drive to
// them; a name with a NUL inside would be cut short.
std::optional<std::wstring> RootName(std::wstring_view root) {
  if (root.empty() || root.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  return std::wstring(root);
}

class VolumeHandle {
 public:
  // No access rights are asked for: enough for the property query, and open to every user.
  explicit VolumeHandle(wchar_t letter)
      : handle_(::CreateFileW((std::wstring(L"\\\\.\\") + letter + L":").c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~VolumeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  VolumeHandle(const VolumeHandle&) = delete;
  VolumeHandle& operator=(const VolumeHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

DWORD GetLogicalDrives() { return static_cast<DWORD>(::GetLogicalDrives()); }

std::uint32_t GetDriveType(std::wstring_view root) {
  auto name = RootName(root);
  if (!name) return kDriveNoRootDir;
  return static_cast<std::uint32_t>(::GetDriveTypeW(name->c_str()));
}

bool GetDiskFreeSpace(std::wstring_view root, std::uint64_t* freeBytes) {
  auto name = RootName(root);
  if (!name) {
    SetLastError(win::kErrorPathNotFound);
    return false;
  }
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(name->c_str(), &available, nullptr, nullptr)) return false;
  *freeBytes = available.QuadPart;
  return true;
}

// nullopt also when the volume does not answer the query (a network drive, for one).
std::optional<std::uint32_t> GetStorageBusType(wchar_t drive) {
  auto letter = UpperLetter(drive);
  if (!letter) return std::nullopt;
  VolumeHandle volume(*letter);
  if (volume.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Only the fixed part is needed: BusType sits before the variable-length strings.
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  ::DWORD returned = 0;
  if (!::DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                         sizeof descriptor, &returned, nullptr) ||
      returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(descriptor.BusType);
}

bool IsDriveReadOnly(wchar_t drive) {
  auto letter = UpperLetter(drive);
  if (!letter) return false;
  const wchar_t root[] = {*letter, L':', L'\\', L'\0'};
  ::DWORD flags = 0;
  if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & FILE_READ_ONLY_VOLUME) != 0;
}

}  // namespace platform
