#pragma once
// The drive table of the machine: which letters are present, what kind of disk each is,
// its free space and the bus it hangs on.
//
// On Linux the table is the prefix's dosdevices/ folder (a link per letter; a letter whose
// folder is missing is not present) plus <prefix>/drive-attributes.txt, one line per drive
// that is not a plain fixed disk: "<letter>: <word>...", words from
//   fixed | removable | remote | cdrom   the drive type (default fixed)
//   usb                                  the disk hangs on a USB bus, whatever its type
//   readonly                             files cannot be created or written there
// '#' starts a comment. Z:, the host's root folder, is always a remote drive: it is the
// host's file system, not a disk of the emulated machine.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win_error.h"

namespace platform {

inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;

// STORAGE_BUS_TYPE values the installer looks at.
inline constexpr std::uint32_t kBusTypeUnknown = 0;
inline constexpr std::uint32_t kBusTypeUsb = 7;

// GetLogicalDrives: bit n set for each present drive, A: = bit 0.
DWORD GetLogicalDrives();
// GetDriveTypeW of a root such as "D:\": kDriveNoRootDir when the letter is not present.
std::uint32_t GetDriveType(std::wstring_view root);
// GetDiskFreeSpaceExW of a root: the bytes free to the caller. False (last error set) when
// the drive cannot be queried.
bool GetDiskFreeSpace(std::wstring_view root, std::uint64_t* freeBytes);
// The bus of the disk behind a drive letter, as IOCTL_STORAGE_QUERY_PROPERTY reports it for
// the volume "\\?\X:". nullopt when the volume cannot be opened. A drive marked "usb" is
// USB; otherwise the kernel's view of the block device behind the folder decides (USB when
// the device hangs below a USB controller in sysfs).
std::optional<std::uint32_t> GetStorageBusType(wchar_t letter);
// True for a drive marked "readonly": opening a file there to create or write it fails
// with ERROR_WRITE_PROTECT (19).
bool IsDriveReadOnly(wchar_t letter);

}  // namespace platform
